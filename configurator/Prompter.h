// The message-box seam: every question and warning of the configurator goes
// through one Prompter. The window installs one that shows a modal box; tests
// install one that answers from a queue and fails on an unexpected question.
#pragma once

#include <string>

enum class PromptButtons { Ok, YesNo, OkCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual PromptAnswer ask(const std::string& text, const std::string& caption, PromptButtons buttons) = 0;
    // Where to save a file: the chosen path, empty when the user cancelled.
    // `filter` as Qt writes file-type filters ("Reports (*.html *.pdf)").
    virtual std::string askSaveFile(const std::string& caption, const std::string& suggestion,
                                    const std::string& filter) {
        (void)caption, (void)suggestion, (void)filter;
        return {};
    }
};

// The caption of every box the configurator shows.
inline const std::string CautionCaption = "Caution";

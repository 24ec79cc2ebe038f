// The message-box seam: every question and warning of the configurator goes
// through one Prompter. The window installs one that shows a modal box; tests
// install one that answers from a queue and fails on an unexpected question.
#pragma once

#include <optional>
#include <string>
#include <vector>

// YesNoToAll: a question of a series (the comparison after a scan), with
// "Yes to all" and "No to all" beside the single answers.
enum class PromptButtons { Ok, YesNo, OkCancel, YesNoToAll };
enum class PromptAnswer { Ok, Cancel, Yes, No, YesToAll, NoToAll };

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual PromptAnswer ask(const std::string& text, const std::string& caption, PromptButtons buttons) = 0;
    // Where to save a file: the chosen path, empty when the user cancelled.
    // `filter` as Qt writes file-type filters ("Reports (*.html *.pdf)").
    virtual std::string askSaveFile(const std::string& caption, const std::string& suggestion,
                                    const std::string& filter)
    {
        (void)caption, (void)suggestion, (void)filter;
        return {};
    }
    // A few lines of text at once, each under its label: the edited values,
    // none when the user cancelled. A prompter without its own way to ask
    // keeps the values as they are.
    virtual std::optional<std::vector<std::string>> askTexts(const std::string& caption,
                                                             const std::vector<std::string>& labels,
                                                             const std::vector<std::string>& values)
    {
        (void)caption, (void)labels;
        return values;
    }
    // The same question with `details` below it: what it is about (the items
    // a delete deletes). Without its own way to show them, a prompter asks
    // the question alone.
    virtual PromptAnswer ask(const std::string& text, const std::string& caption, PromptButtons buttons,
                             const std::string& details)
    {
        (void)details;
        return ask(text, caption, buttons);
    }
    // The same, where Return must press `safe`: the answer that changes
    // nothing (Cancel before a run re-addresses the line, No before changes
    // are dropped). A prompter without default buttons asks it as above.
    virtual PromptAnswer askSafely(const std::string& text, const std::string& caption, PromptButtons buttons,
                                   const std::string& details, PromptAnswer safe)
    {
        (void)safe;
        return ask(text, caption, buttons, details);
    }
};

// What the session log records of an answer: "Yes", "No to all" ...
inline const char* AnswerText(PromptAnswer answer)
{
    switch (answer) {
    case PromptAnswer::Ok: return "OK";
    case PromptAnswer::Cancel: return "Cancel";
    case PromptAnswer::Yes: return "Yes";
    case PromptAnswer::No: return "No";
    case PromptAnswer::YesToAll: return "Yes to all";
    case PromptAnswer::NoToAll: return "No to all";
    }
    return "?";
}

// The caption of every box the configurator shows.
inline const std::string CautionCaption = "Caution";

// The Prompter the running program uses: a modal message box over the main
// window.
#pragma once

#include "operations/Prompter.h"

#include <optional>

// A forward declaration is enough here because the header handles the widget by pointer alone.
class QWidget;

class QtPrompter final : public Prompter {
public:
    void setParent(QWidget* parent) { parent_ = parent; }
    PromptAnswer ask(const std::string& text, const std::string& caption, PromptButtons buttons) override;
    std::string askSaveFile(const std::string& caption, const std::string& suggestion,
                            const std::string& filter) override;
    PromptAnswer ask(const std::string& text, const std::string& caption, PromptButtons buttons,
                     const std::string& details) override;
    // `safe` travels beside the texts so that the box can treat one answer specially; the `ask`
    // overloads have no such value to give.
    PromptAnswer askSafely(const std::string& text, const std::string& caption, PromptButtons buttons,
                           const std::string& details, PromptAnswer safe) override;
    // The optional keeps "no texts came back" apart from a list whose texts are empty.
    std::optional<std::vector<std::string>> askTexts(const std::string& caption, const std::vector<std::string>& labels,
                                                     const std::vector<std::string>& values) override;

private:
    PromptAnswer Show(const std::string& text, const std::string& caption, PromptButtons buttons,
                      const std::string& details, std::optional<PromptAnswer> safe);

    // Null until setParent is called. The class declares no destructor, so the widget is not
    // deleted along with the prompter.
    QWidget* parent_ = nullptr;
};

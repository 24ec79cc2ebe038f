// What an installer on site needs beside the form: the progress of a long
// commissioning run in words, with its time taken and an estimate of the
// time left.
#include "Main.h"

#include "CommandLine.h"

#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <iostream>

void TForm1::BeginProgress() {
    Progress.emplace(RunProgress{commissioning::ProgressMeter(clock_.nowMs())});
}

void TForm1::ShowProgress(const std::string& step, unsigned done, unsigned toCome, const std::string& left) {
    if (!Progress) return;
    const std::uint64_t now = clock_.nowMs();
    ProgressText->setText(QString::fromStdString(commissioning::ProgressLine(
        step, Progress->meter.elapsedMs(now), Progress->meter.remainingMs(now, done, toCome), left)));
    ProgressText->show();
    ProgressText->repaint();
}

void TForm1::SearchPassBegins() {
    if (!Progress) return;
    ++Progress->pass;
    Progress->passExchanges = Progress->meter.exchanges();
    ShowSearchProgress();
}

// The gears still on the line are not known, so the estimate is the end of
// the pass under way.
void TForm1::ShowSearchProgress() {
    if (!Progress || Progress->pass == 0) return;
    const unsigned inPass = Progress->meter.exchanges() - Progress->passExchanges;
    const unsigned toCome = inPass < commissioning::ExchangesPerPass ? commissioning::ExchangesPerPass - inPass : 0;
    ShowProgress(commissioning::SearchStep(Progress->found, Progress->pass), Progress->meter.exchanges(), toCome,
                 "left in this pass");
}

void TForm1::LogToFile(const std::string& line) {
    if (!SessionFile) SessionFile = std::make_unique<SessionLog>();
    SessionFile->write(line);
}

void TForm1::EndProgress() {
    Progress.reset();
    if (ProgressText) ProgressText->hide();
}

// As the three-argument Ask, with the question's subject below it.
bool TForm1::Ask(const std::string& text, const std::string& details, PromptButtons buttons, PromptAnswer yes) {
    const bool accepted = prompter_->ask(text, CautionCaption, buttons, details) == yes;
    return accepted && !closed_;
}

std::string TForm1::ItemCaptions(const std::vector<std::uint8_t>& itemSlots) const {
    std::string text;
    for (std::uint8_t s : itemSlots) {
        const unsigned address = Record.slot(s, record::field::Address);
        text += (text.empty() ? "" : "\n") +
                (s < record::NodeSlots ? record::nodeCaption(Record.slot(s, record::field::DeviceType), address)
                                       : record::groupCaption(address));
    }
    return text;
}

namespace {
const QString NotInSceneText = QStringLiteral("\u2014");
const QString NotInSceneTip =
    QStringLiteral("Not in this scene (level 255): recalling the scene leaves the light as it is. "
                   "Type a level 0 to 254 to add the node to the scene.");
const QString SceneLevelTip = QStringLiteral("Level 0 to 254 for this scene; 255 takes the node out of it.");
}  // namespace

// The edit's text is what Edit3Change reads: "—" is no number, so showing it
// stores nothing and 255 stays in the record.
void TForm1::ShowSceneLevel(std::size_t scene, std::uint8_t level) {
    const bool notInScene = level == commissioning::NotInScene;
    SceneEdit[scene]->setText(notInScene ? NotInSceneText : QString::number(level));
    SceneEdit[scene]->setToolTip(notInScene ? NotInSceneTip : SceneLevelTip);
}

void TForm1::SayStartedWithoutPlugin() {
    const std::string text = command_line::StartedWithoutPlugin();
    std::cerr << text << std::endl;
    Log(text);
}

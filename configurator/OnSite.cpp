// What an installer on site needs beside the form: the progress of a long
// commissioning run in words, with its time taken and an estimate of the
// time left.
#include "configurator/Main.h"

#include "configurator/CommandLine.h"
#include "configurator/DaliFrames.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QTableWidget>

#include <algorithm>
#include <iostream>

void TForm1::BeginProgress() { Progress.emplace(RunProgress{commissioning::ProgressMeter(clock_.nowMs())}); }

void TForm1::ShowProgress(const std::string& step, unsigned done, unsigned toCome, const std::string& left)
{
    if (!Progress)
        return;
    const std::uint64_t now = clock_.nowMs();
    ProgressText->setText(QString::fromStdString(commissioning::ProgressLine(
        step, Progress->meter.elapsedMs(now), Progress->meter.remainingMs(now, done, toCome), left)));
    ProgressText->show();
    ShowChange(ProgressText);
}

void TForm1::SearchPassBegins()
{
    if (!Progress)
        return;
    ++Progress->pass;
    Progress->passExchanges = Progress->meter.exchanges();
    ShowSearchProgress();
}

// The gears still on the line are not known, so the estimate is the end of
// the pass under way.
void TForm1::ShowSearchProgress()
{
    if (!Progress || Progress->pass == 0)
        return;
    const unsigned inPass = Progress->meter.exchanges() - Progress->passExchanges;
    const unsigned toCome = inPass < commissioning::ExchangesPerPass ? commissioning::ExchangesPerPass - inPass : 0;
    ShowProgress(commissioning::SearchStep(Progress->found, Progress->pass), Progress->meter.exchanges(), toCome,
                 "left in this pass");
}

void TForm1::LogToFile(const std::string& line)
{
    if (!SessionFile)
        SessionFile = std::make_unique<SessionLog>();
    SessionFile->write(line);
}

void TForm1::EndProgress()
{
    Progress.reset();
    if (ProgressText)
        ProgressText->hide();
}

// As the three-argument Ask, with the question's subject below it.
bool TForm1::Ask(const std::string& text, const std::string& details, PromptButtons buttons, PromptAnswer yes)
{
    const bool accepted = prompter_->ask(text, CautionCaption, buttons, details) == yes;
    return accepted && !closed_;
}

std::string TForm1::ItemCaptions(const std::vector<std::uint8_t>& itemSlots) const
{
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
const QString NotInSceneTip = QStringLiteral(
    "Not in this scene (level 255): recalling the scene leaves the light as it is. "
    "Type a level 0 to 254 to add the node to the scene.");
const QString SceneLevelTip = QStringLiteral("Level 0 to 254 for this scene; 255 takes the node out of it.");
}  // namespace

// The edit's text is what Edit3Change reads: "—" is no number, so showing it
// stores nothing and 255 stays in the record.
void TForm1::ShowSceneLevel(std::size_t scene, std::uint8_t level)
{
    const bool notInScene = level == dali::Mask;
    SceneEdit[scene]->setText(notInScene ? NotInSceneText : QString::number(level));
    SceneEdit[scene]->setToolTip(notInScene ? NotInSceneTip : SceneLevelTip);
}

// On standard error and in the session's log file; the window's log keeps
// its own texts, which tell the missing pipe in their words.
void TForm1::SayStartedWithoutPlugin()
{
    const std::string notice = command_line::StartedWithoutPlugin();
    std::cerr << notice << std::endl;
    LogToFile(notice);
}

namespace {
// Room left for the window's frame and title bar, which are not known before
// the window is first shown.
constexpr int FrameWidth = 16;
constexpr int FrameHeight = 40;
}  // namespace

void TForm1::FitScreen()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen)
        FitInto(screen->availableGeometry());
}

// The controls keep their places on a content widget of the form's own size,
// inside a scroll area that fills the window.
void TForm1::FitInto(const QRect& available)
{
    if (!FormScroll) {
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("FormContent"));
        content->setFixedSize(FormWidth, FormHeight);
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow())
                continue;
            const bool hidden = child->isHidden();
            child->setParent(content);
            child->setVisible(!hidden);
        }
        FormScroll = new QScrollArea(this);
        FormScroll->setObjectName(QStringLiteral("FormScroll"));
        FormScroll->setFrameShape(QFrame::NoFrame);
        FormScroll->setWidget(content);
        FormScroll->setWidgetResizable(false);
        content->setAutoFillBackground(false);
        FormScroll->viewport()->setAutoFillBackground(false);
    }
    const int height = std::min(FormHeight, available.height() - FrameHeight);
    // A vertical scroll bar gets room of its own, so that no horizontal one
    // is needed for it.
    const int bar = height < FormHeight ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    const int width = std::min(FormWidth + bar, available.width() - FrameWidth);
    setFixedSize(width, height);
    FormScroll->setGeometry(0, 0, width, height);
    move(available.center() - rect().center());
}

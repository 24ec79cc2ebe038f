// What an installer on site needs beside the form: the progress of a long
// commissioning run in words, with its time taken and an estimate of the
// time left.
#include "configurator/Main.h"

#include "operations/CommandLine.h"
#include "operations/DaliFrames.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <QTableWidget>

#include <algorithm>
#include <iostream>

void TForm1::BeginProgress()
{
    Progress.emplace(RunProgress{commissioning::ProgressMeter(clock_.nowMs()), 0, 0, 0, {}, {}, 0, {}});
}

void TForm1::ShowProgress(const std::string& step, unsigned done, unsigned toCome, const std::string& left,
                          std::optional<int> percent)
{
    if (!Progress)
        return;
    const std::uint64_t now = clock_.nowMs();
    Progress->text = QString::fromStdString(commissioning::ProgressLine(
        step, Progress->meter.elapsedMs(now), Progress->meter.remainingMs(now, done, toCome), left));
    Progress->percent = percent ? *percent : commissioning::PercentDone(done, toCome);
    PaintProgressWhenDue();
}

void TForm1::ShowNodeProgress(unsigned done, unsigned all)
{
    if (!Progress)
        BeginProgress();
    ShowProgress(commissioning::NodeStep(done + 1, all), done, all - done);
}

// The bar shows the share done and its text says of what; both change
// together, so the bar never disagrees with the words beside it.
void TForm1::PaintProgressWhenDue()
{
    if (!Progress || Progress->text.isEmpty())
        return;
    const std::uint64_t now = clock_.nowMs();
    if (Progress->paintedMs && now - *Progress->paintedMs < commissioning::ProgressPaintMs)
        return;
    Progress->paintedMs = now;
    ProgressText->setText(Progress->text);
    ProgressText->show();
    ProgressBar1->setValue(Progress->percent);
    ShowChange(ProgressText);
    ShowChange(ProgressBar1);
}

void TForm1::SearchPassBegins()
{
    if (!Progress)
        return;
    ++Progress->pass;
    Progress->passExchanges = Progress->meter.exchanges();
    ShowSearchProgress();
}

// Before the first gear nothing tells how many the line holds, so the
// estimate is the end of the pass under way; from then on the random
// addresses found judge the whole line (EstimatedGears), and the time a gear
// has taken so far the whole run.
void TForm1::ShowSearchProgress()
{
    if (!Progress || Progress->pass == 0)
        return;
    const unsigned found = Progress->found;
    if (found == 0 || !Progress->lastRandomAddress) {
        const unsigned inPass = Progress->meter.exchanges() - Progress->passExchanges;
        const unsigned toCome = inPass < commissioning::ExchangesPerPass ? commissioning::ExchangesPerPass - inPass : 0;
        ShowProgress(commissioning::SearchStep(found, Progress->pass), Progress->meter.exchanges(), toCome,
                     "left in this pass", 0);
        return;
    }
    const unsigned estimated = commissioning::EstimatedGears(found, *Progress->lastRandomAddress);
    ShowProgress(commissioning::SearchStepOfEstimate(found, estimated, Progress->pass), found, estimated - found,
                 "left in all");
}

namespace {
// The answer that changes nothing: every question of the window asks
// before it changes the line or the project.
PromptAnswer Refusal(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::Ok: return PromptAnswer::Ok;
    case PromptButtons::OkCancel: return PromptAnswer::Cancel;
    case PromptButtons::YesNo:
    case PromptButtons::YesNoToAll: return PromptAnswer::No;
    }
    return PromptAnswer::Cancel;
}
}  // namespace

void TForm1::LogToFile(const std::string& line)
{
    if (!SessionFile)
        SessionFile =
            std::make_unique<SessionLog>(run_context::SessionLogFolder(SessionLog::DefaultFolder(), runContext_));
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
    const bool accepted = Answered(text, details, buttons, Refusal(buttons)) == yes;
    return accepted && !closed_;
}

PromptAnswer TForm1::Answered(const std::string& text, const std::string& details, PromptButtons buttons,
                              PromptAnswer safe)
{
    CatchUpView();  // the log says what led to the question
    const PromptAnswer answer = prompter_->askSafely(text, CautionCaption, buttons, details, safe);
    LogToFile("Asked \"" + text + "\": " + AnswerText(answer));
    return answer;
}

std::string TForm1::ItemCaptions(const std::vector<std::uint8_t>& itemSlots) const
{
    std::string text;
    for (std::uint8_t s : itemSlots) {
        const unsigned address = Record.view(s).address();
        text += (text.empty() ? "" : "\n") + (s < record::NodeSlots
                                                  ? record::nodeCaption(Record.view(s).deviceType(), address)
                                                  : record::groupCaption(address));
    }
    return text;
}

namespace {
const QString NotInSceneTip = QStringLiteral(
    "Not in this scene (level 255): recalling the scene leaves the light as it is. "
    "Type a level 0 to 254 to add the node to the scene.");
const QString SceneLevelTip = QStringLiteral("Level 0 to 254 for this scene; 255 takes the node out of it.");
}  // namespace

// The edit's text is what Edit3Change reads, so every level shows as its
// number, 255 too: a recall that shows a level stores it. The tip says what
// 255 means.
void TForm1::ShowSceneLevel(std::size_t scene, std::uint8_t level)
{
    const bool notInScene = level == dali::Mask;
    SceneEdit[scene]->setText(QString::number(level));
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

namespace {
// The form's last strip: the progress bar, its text and the buttons that end
// the run or the operation. It stays in view whatever the window's size.
constexpr int BottomBarTop = 697;
// What lies at or right of this belongs to the right column, which moves
// right as the window grows; the tree and the log take the room.
constexpr int RightColumnFrom = 270;
// The left column's controls below the tree move down as it grows.
constexpr int BelowTheTree = 270;

bool InBottomBar(const QWidget* w) { return w->y() >= BottomBarTop; }
}  // namespace

// The controls keep their places on a content widget of the form's own size,
// inside a scroll area; the bottom bar sits below it, outside the scrolling,
// so a small or scaled screen never hides progress, "Cancel Operation" or
// "O.K.". A window larger than the form gives the room to the tree and the
// log (LayOutForm).
void TForm1::FitInto(const QRect& available)
{
    if (!FormScroll)
        SplitScrolledForm();
    const int bottom = FormHeight - BottomBarTop;
    const int height = std::min(FormHeight, available.height() - FrameHeight);
    // A vertical scroll bar gets room of its own, so that no horizontal one
    // is needed for it.
    const int bar = height < FormHeight ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    const int width = std::min(FormWidth + bar, available.width() - FrameWidth);
    setMinimumSize(std::min(width, 320), std::min(height, bottom + 120));
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width, height);
    LayOutForm();
    move(available.center() - rect().center());
}

void TForm1::SplitScrolledForm()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("FormContent"));
    BottomBar = new QWidget(this);
    BottomBar->setObjectName(QStringLiteral("BottomBar"));
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || child == BottomBar)
            continue;
        const bool hidden = child->isHidden();
        if (InBottomBar(child)) {
            child->setParent(BottomBar);
            child->move(child->x(), child->y() - BottomBarTop);
        } else {
            child->setParent(content);
        }
        child->setVisible(!hidden);
    }
    FormScroll = new QScrollArea(this);
    FormScroll->setObjectName(QStringLiteral("FormScroll"));
    FormScroll->setFrameShape(QFrame::NoFrame);
    FormScroll->setWidget(content);
    FormScroll->setWidgetResizable(false);
    content->setAutoFillBackground(false);
    FormScroll->viewport()->setAutoFillBackground(false);
    for (QWidget* w : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->x() >= RightColumnFrom || w == LabelVersion)
            rightColumn_.push_back(w);
    for (QWidget* w : Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->y() >= BelowTheTree)
            belowTree_.push_back(w);
    content->setFixedSize(FormWidth, BottomBarTop);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (FormScroll)
        LayOutForm();
}

// The form's size is its least; what the window has beyond it goes to the
// tree (width and half the height) and the log (width and the other half).
void TForm1::LayOutForm()
{
    const int barHeight = FormHeight - BottomBarTop;
    FormScroll->setGeometry(0, 0, width(), height() - barHeight);
    BottomBar->setGeometry(0, height() - barHeight, width(), barHeight);
    // The closing buttons keep to the right edge, on a narrow window too.
    const int barShift = width() - FormWidth;
    for (QPushButton* b : {Button36, Button35, ButtonCancelOperation})
        b->move(b->x() - bottomShift_ + barShift, b->y());
    ProgressText->resize(ProgressText->width() - bottomShift_ + barShift, ProgressText->height());
    bottomShift_ = barShift;

    const QSize room = FormScroll->maximumViewportSize();
    const bool scrollsDown = room.height() < BottomBarTop;
    const int bar = scrollsDown ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    const int dx = std::max(0, room.width() - bar - FormWidth);
    const int dy = std::max(0, room.height() - BottomBarTop);
    const int treeDy = dy / 2;
    FormScroll->widget()->setFixedSize(FormWidth + dx, BottomBarTop + dy);
    for (QWidget* w : rightColumn_)
        w->move(w->x() - rightShift_ + dx, w->y());
    for (QWidget* w : belowTree_)
        w->move(w->x(), w->y() - treeGrowth_ + treeDy);
    Panel1->resize(Panel1->width() - rightShift_ + dx, Panel1->height() - treeGrowth_ + treeDy);
    TreeView1->resize(TreeView1->width() - rightShift_ + dx, TreeView1->height() - treeGrowth_ + treeDy);
    Memo1->setGeometry(Memo1->x(), Memo1->y() - treeGrowth_ + treeDy, Memo1->width() - rightShift_ + dx,
                       Memo1->height() - logGrowth_ + (dy - treeDy));
    rightShift_ = dx;
    treeGrowth_ = treeDy;
    logGrowth_ = dy - treeDy;
}

void TForm1::MoveInRightColumn(QWidget* w, int x, int y) { w->move(x + rightShift_, y); }

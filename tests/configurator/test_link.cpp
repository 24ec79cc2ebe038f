// Going online and offline, the programming LED, and the DALI transaction,
// against a scripted plug-in on a real pipe. The plug-in's answers move the
// injected clock to say how long the bus took, and the window's timers fire
// when the test moves that clock; nothing here waits for real time.
#include "configurator/LongOperation.h"
#include "operations/DaliTransaction.h"
#include "tests/configurator/WindowFixture.h"
#include "platform/win32.h"

#include <QFrame>
#include <QGroupBox>
#include <QProgressBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QPlainTextEdit>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Checks how the window and the pipe client behave when a plug-in answers, stalls, hangs up or
// answers too fast. In the Link tests a press or a call on the form becomes a request, the server
// passes it to `plugIn`, and the answer, with the clock time it adds, decides what the form
// stores, logs and shows. A test notes the request count before it acts, so that the start-up load
// and the connect stay out of its checks. The PipeAnswers tests leave out the window: they hold
// the server end themselves and decide which message arrives when.
constexpr std::uint8_t DaliFrameCode = 0;
constexpr std::uint8_t ConnectCode = 2;
constexpr std::uint8_t DisconnectCode = 3;

// The 13-byte answer the plug-in writes: the request with the block read back.
Bytes daliAnswer(const Bytes& request, std::uint8_t d1, std::uint8_t d2)
{
    // The request must hold at least 13 bytes. Bytes 0 to 10 stay as sent, so D and C read back
    // unchanged unless a test edits them; only D1 at byte 11 and D2 at byte 12 carry the reply.
    Bytes a(request.begin(), request.begin() + 13);
    a[11] = d1;
    a[12] = d2;
    return a;
}

// Keeps the request's length but turns code 2 into the answer's code 1 and puts the result in byte
// 4. Result 0 brings the form online; the Connecting cases use 1 and 2 for the two kinds of
// refusal.
Bytes connectAnswer(const Bytes& request, std::uint8_t result)
{
    Bytes a = request;
    a[0] = 1;
    a[4] = result;
    return a;
}

}  // namespace

class Link : public WindowTest {
protected:
    // What the plug-in does with each request; set by each test.
    std::function<std::optional<Bytes>(const Bytes&)> plugIn;
    std::uint8_t connectResult = 0;
    std::uint64_t busMs = 200;  // a live link: well above 150 ms

    void SetUp() override
    {
        // Captures `this`, not values, so a test can change `connectResult` or `busMs` in mid-run
        // and the next request sees it. A test that assigns its own `plugIn` loses these branches
        // and must answer the connect itself if one can still come.
        plugIn = [this](const Bytes& r) -> std::optional<Bytes> {
            if (r[0] == ConnectCode)
                return connectAnswer(r, connectResult);
            if (r[0] == DaliFrameCode) {
                clock.elapse(busMs);
                return daliAnswer(r, 0xFF, 0x42);
            }
            return store.respond(r);
        };
        // The wrapper looks up `plugIn` on each request. Handing over `plugIn` itself would fix
        // the script as it is now, and later assignments in the tests would have no effect.
        server = std::make_unique<ScriptedPipeServer>([this](const Bytes& r) { return plugIn(r); });
        openWindow();
        clock.advance(1000);  // the start-up load's timer
    }
    std::size_t requestsSoFar() const { return server->requests().size(); }
    std::vector<std::uint8_t> codesSince(std::size_t from) const
    {
        // The local copy gives both iterators the same vector. The clamp covers a start beyond the
        // end: from 5 with 3 codes recorded gives an empty list, not an invalid range.
        const auto all = server->codes();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    std::vector<std::string> logSince(std::size_t from) const
    {
        const auto all = logLines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    void goOnline()
    {
        connect();
        ASSERT_TRUE(form->Connected);
    }
    // "Connect", and the connect attempt it schedules comes due.
    void connect()
    {
        click("DALI_Plug");
        // 100 ms is just enough for the attempt to come due;
        // ConnectPressedTwiceQuicklyMakesOneAttempt shows that 60 ms after a press nothing has
        // been sent.
        clock.advance(100);
    }
    // Fills the form's own fields and runs the transaction on them, so a test reads the outcome
    // from form->C, D, D1 and D2. Zero means refused or link lost. Non-zero does not promise a
    // reply: an unanswered query and a broken pipe return it too.
    std::uint8_t exchange(std::uint8_t d1, std::uint8_t d2, std::uint8_t retry)
    {
        form->C = dali::SendOnce;
        form->D1 = d1;
        form->D2 = d2;
        // D comes from the window's edit field, not from the caller; untouched, it gives the 255
        // seen in the golden frame.
        form->D = form->EditD();
        return form->DaliTransaction(form->C, form->D, form->D1, form->D2, retry);
    }
};

TEST_F(Link, QueryAnsweredAtOnceSendsOneGoldenFrame)
{
    goOnline();
    const std::size_t before = requestsSoFar();
    EXPECT_NE(exchange(0x0B, 0xA0, 1), 0);  // QUERY ACTUAL LEVEL to short address 5
    EXPECT_EQ(form->D1, 0xFF);
    EXPECT_EQ(form->D2, 0x42);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), before + 1);
    Bytes golden(30, 0);
    golden[2] = 7;
    const std::uint8_t block[8] = {0, 255, 0xFF, 0xFE, 0xAA, 0x0B, 0xA0, 0};
    // The block fills bytes 6 to 13: D as high and low byte (0, 255), two fixed bytes, C at 10, D1
    // at 11, D2 at 12 and a closing 0. The answers are read back by the same positions.
    std::copy(std::begin(block), std::end(block), golden.begin() + 6);
    EXPECT_EQ(requests.back(), golden);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_FALSE(control<QProgressBar>("ProgressBar1")->isHidden());  // the exchange pulsed it
}

TEST_F(Link, UnansweredQueryIsTriedThreeTimesAndLeavesTheRequestWithRetry)
{
    goOnline();
    plugIn = [this](const Bytes& r) -> std::optional<Bytes> {
        clock.elapse(busMs);
        // D1 and D2 coming back as sent is what marks a query as unanswered. The changed byte 10
        // shows that a difference elsewhere does not count as an answer, and gives the later check
        // on C something to catch.
        Bytes a = daliAnswer(r, r[11], r[12]);  // the gateway gave no answer: bytes as sent
        a[10] = 0x11;                           // ... and something else changed
        return a;
    };
    const std::size_t before = requestsSoFar();
    EXPECT_NE(exchange(0x0B, 0xA0, 1), 0);
    EXPECT_EQ(codesSince(before), (std::vector<std::uint8_t>{0, 0, 0}));
    // Three frames have two pauses between them, 50 ms and then 100 ms; there is none after the
    // last attempt.
    EXPECT_EQ(clock.sleeps(), (std::vector<unsigned>{50, 100}));
    // The last answer carried 0x11 as C, so finding SendOnce here proves that the request was put
    // back after the attempts ran out.
    EXPECT_EQ(form->C, dali::SendOnce);
    EXPECT_EQ(form->D1, 0x0B);
    EXPECT_EQ(form->D2, 0xA0);
    EXPECT_EQ(form->D, 255);
}

TEST_F(Link, WithoutRetryOneAttemptLeavesWhatCameBack)
{
    goOnline();
    plugIn = [this](const Bytes& r) -> std::optional<Bytes> {
        clock.elapse(busMs);
        Bytes a = daliAnswer(r, 0x0B, 0x99);
        // Without retry the fields take what the answer holds. D is put together from bytes 6 and
        // 7 as 1 * 256 + 2 = 258, and C becomes the 0x11 of byte 10.
        a[6] = 1;
        a[7] = 2;
        a[10] = 0x11;
        return a;
    };
    const std::size_t before = requestsSoFar();
    EXPECT_NE(exchange(0x0B, 0xA0, 0), 0);
    EXPECT_EQ(codesSince(before).size(), 1u);
    EXPECT_EQ(form->D, 258);
    EXPECT_EQ(form->C, 0x11);
    EXPECT_EQ(form->D1, 0x0B);
    EXPECT_EQ(form->D2, 0x99);
}

TEST_F(Link, BroadcastRequestCountsAsAnsweredEvenWhenNothingAnswered)
{
    goOnline();
    plugIn = [this](const Bytes& r) -> std::optional<Bytes> {
        clock.elapse(busMs);
        // The same echo makes a query to address 5 go out three times. With 0xFF as D1 it is
        // accepted at once, so a broadcast is not repeated.
        return daliAnswer(r, r[11], r[12]);
    };
    const std::size_t before = requestsSoFar();
    EXPECT_NE(exchange(0xFF, 0x00, 1), 0);  // broadcast OFF
    EXPECT_EQ(codesSince(before).size(), 1u);
}

TEST_F(Link, DGoesWithHighByteZero)
{
    goOnline();
    control<QLineEdit>("Edit2")->setText(QStringLiteral("300"));
    const std::size_t before = requestsSoFar();
    exchange(0x0B, 0xA0, 1);
    // Index `before` is the first request after the count was taken. 300 is 0x12C: the low byte
    // 0x2C (44) is sent, and the high byte goes as 0, not 1.
    const Bytes sent = server->requests().at(before);
    EXPECT_EQ(sent[6], 0);
    EXPECT_EQ(sent[7], 300 & 0xFF);
}

TEST_F(Link, FastAnswerMeansTheLinkIsLostAndReconnectsOnce)
{
    goOnline();
    // Set after going online, so that only the exchange is fast. 20 ms is below the 150 ms limit,
    // so the answer is taken as coming from a plug-in without a bus, although its bytes look like
    // a good reply.
    busMs = 20;  // the plug-in answered without the bus
    const std::size_t before = requestsSoFar();
    const std::size_t logBefore = logLines().size();
    EXPECT_EQ(exchange(0x0B, 0xA0, 0), 0);
    EXPECT_EQ(codesSince(before), (std::vector<std::uint8_t>{DaliFrameCode, DisconnectCode, ConnectCode}));
    const auto log = logSince(logBefore);
    // Stops the test before log[0] to log[4] are read from a shorter list. More lines after these
    // five are allowed.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "ETS connection lost. Re-Connecting");
    EXPECT_EQ(log[1], "Re-Conecting...");
    EXPECT_EQ(log[2], "Disconnected");
    EXPECT_EQ(log[3], "Conecting...");
    EXPECT_EQ(log[4], "Conected");
    EXPECT_TRUE(form->Connected);
}

TEST_F(Link, FastAnswerWithRetrySucceedsOverTheRestoredLink)
{
    goOnline();
    int frames = 0;
    plugIn = [this, &frames](const Bytes& r) -> std::optional<Bytes> {
        if (r[0] == ConnectCode)
            return connectAnswer(r, 0);
        if (r[0] != DaliFrameCode)
            return std::nullopt;
        // Both frames get the same bytes, so only the time tells them apart: 10 ms loses the link,
        // 200 ms succeeds. Connect and disconnect return earlier and do not move the count.
        clock.elapse(++frames == 1 ? 10 : 200);
        return daliAnswer(r, 0xFF, 0x07);
    };
    const std::size_t before = requestsSoFar();
    EXPECT_NE(exchange(0x0B, 0x99, 1), 0);
    EXPECT_EQ(codesSince(before),
              (std::vector<std::uint8_t>{DaliFrameCode, DisconnectCode, ConnectCode, DaliFrameCode}));
    EXPECT_EQ(form->D1, 0xFF);
    EXPECT_EQ(form->D2, 0x07);
}

TEST_F(Link, PendingCancelRefusesWithoutSendingAndLapsesOnTheFourthTick)
{
    goOnline();
    // Each cancel left pending gets its own three ticks: the count starts
    // afresh after a lapse.
    for (int cancel = 1; cancel <= 2; ++cancel) {
        {
            // The cancel must be pressed while an operation exists. The closing brace then ends
            // the operation with the request still set, which is the state under test.
            LongOperation earlier(*form);
            click("ButtonCancelOperation");  // and the operation ends before it sees it
        }
        ASSERT_TRUE(form->CancelRequested);
        const std::size_t before = requestsSoFar();
        EXPECT_EQ(exchange(0x0B, 0xA0, 1), 0);
        EXPECT_EQ(requestsSoFar(), before);
        EXPECT_EQ(logLines().back(), "Communication operations cancelled. Please wait");
        for (int tick = 1; tick <= 3; ++tick) {
            // Three ticks keep the request and the fourth drops it. On the second round, a tick
            // count left over from the first would drop it too early and fail here.
            clock.advanceTo(*form->Timer5);
            EXPECT_TRUE(form->CancelRequested) << "cancel " << cancel << ", tick " << tick;
        }
        clock.advanceTo(*form->Timer5);
        EXPECT_FALSE(form->CancelRequested) << "cancel " << cancel;
        EXPECT_NE(exchange(0x0B, 0xA0, 1), 0);
    }
}

TEST_F(Link, APipeBrokenMidRunCountsAsDoneWithoutAnswerOrReconnection)
{
    goOnline();
    // An empty answer stands for the hang-up. The clock does not move either, so this also shows
    // that a failed read is not mistaken for a fast answer: no reconnect, no log line, and D1 and
    // D2 stay as sent.
    plugIn = [](const Bytes&) -> std::optional<Bytes> { return Bytes{}; };  // the plug-in goes away
    const std::size_t logBefore = logLines().size();
    EXPECT_NE(exchange(0x0B, 0xA0, 1), 0);
    EXPECT_EQ(form->D1, 0x0B);
    EXPECT_EQ(form->D2, 0xA0);
    EXPECT_TRUE(logSince(logBefore).empty());
    EXPECT_TRUE(form->Connected);
}

// One connect attempt and what it should leave behind. `disconnects` is the number of Disconnect
// requests that follow it: result 1 sends one, result 2 none.
struct ConnectCase {
    const char* name;
    int result;  // -1: the plug-in hangs up, nothing is read
    std::vector<std::string> log;
    long disconnects;
    bool online;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class Connecting : public Link, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(Connecting, ReportsTheResultAndShowsTheMode)
{
    const ConnectCase& c = GetParam();
    if (c.result < 0)
        plugIn = [](const Bytes&) -> std::optional<Bytes> { return Bytes{}; };
    else
        connectResult = static_cast<std::uint8_t>(c.result);
    const std::size_t before = requestsSoFar();
    connect();
    // Compares the whole log, so a line written by the start-up load would fail the test as well.
    EXPECT_EQ(logLines(), c.log);
    if (c.result >= 0) {
        // Waits for the connect and the expected disconnects before reading the codes: for
        // "Failed" that is before + 2. It also makes sure that codes.front() has an element to
        // return.
        server->waitForRequests(before + 1 + static_cast<std::size_t>(c.disconnects));
        const auto codes = codesSince(before);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), DisconnectCode), c.disconnects);
        EXPECT_EQ(codes.front(), ConnectCode);
    }
    EXPECT_EQ(static_cast<bool>(form->Connected), c.online);
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(control<QPushButton>("DALI_Plug")->text().toStdString(), c.online ? "Disconnect" : "Connect");
    EXPECT_EQ(control<TShape>("LedConnect")->brushColor(), c.online ? vcl_color::Lime : vcl_color::Red);
    // The texts are compared exactly: after a failed connect the label has a space before the
    // colon, after a disconnect it has none.
    EXPECT_EQ(control<QLabel>("LabelMode")->text().toStdString(), c.online ? "Mode: Online" : "Mode : Offline");
    for (QPushButton* b :
         {control<QPushButton>("Detect"), control<QPushButton>("Reset"), control<QPushButton>("Expand")})
        EXPECT_EQ(b->isHidden(), !c.online);
}

INSTANTIATE_TEST_SUITE_P(
    Link, Connecting,
    ::testing::Values(ConnectCase{"Connected", 0, {"Conecting...", "Conected"}, 0, true},
                      ConnectCase{"Failed", 1, {"Conecting...", "Fail", "Connect error"}, 1, false},
                      ConnectCase{"NoConnectionObject",
                                  2,
                                  {"Conecting...", "Connect fail",
                                   "The device has no physical address, or the device does not respond"},
                                  0,
                                  false},
                      ConnectCase{"NothingRead", -1, {"Conecting...", "Fail", "Connect error"}, 0, false}),
    [](const auto& test) { return std::string(test.param.name); });

namespace {
// Notes, on the window's thread, whether the log has been painted with
// "Conecting..." on it.
class ConnectingPainted final : public QObject {
public:
    // A scroll area paints its content on the viewport, so a filter on the memo itself would miss
    // these events. The memo is borrowed and must outlive the filter's use.
    explicit ConnectingPainted(QPlainTextEdit* memo) : memo_(memo) { memo->viewport()->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The text is checked as well because earlier paints, without the line, prove nothing.
        if (event->type() == QEvent::Paint && memo_->toPlainText().contains(QStringLiteral("Conecting...")))
            painted = true;
        return false;
    }
    // Atomic because the window's thread sets it while the plug-in's script reads it.
    std::atomic<bool> painted{false};

private:
    QPlainTextEdit* memo_;
};
}  // namespace

// The connect blocks the window until the plug-in answers: "Conecting..." is
// on the screen before the request goes, not after the answer.
TEST_F(Link, ConectingIsOnTheScreenWhenTheConnectRequestArrives)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));  // on the screen, as in use
    ConnectingPainted watch(control<QPlainTextEdit>("Memo1"));
    // Starts at -1 so that a connect request that never came can be told from one that came before
    // the paint (0).
    std::atomic<int> seenAtRequest{-1};
    plugIn = [&](const Bytes& r) -> std::optional<Bytes> {
        if (r[0] == ConnectCode) {
            seenAtRequest = watch.painted ? 1 : 0;
            return connectAnswer(r, 0);
        }
        return store.respond(r);
    };
    connect();
    EXPECT_EQ(seenAtRequest, 1) << "the log was not painted before the connect request";
    EXPECT_TRUE(form->Connected);
}

TEST_F(Link, DisconnectGoesOfflineAndHidesTheOnlineViews)
{
    goOnline();
    // Shown by hand so that finding it hidden afterwards is the work of the disconnect.
    control<QGroupBox>("Dimmer")->show();
    const std::size_t before = requestsSoFar();
    click("DALI_Plug");
    ASSERT_TRUE(server->waitForRequests(before + 1));
    EXPECT_EQ(codesSince(before), (std::vector<std::uint8_t>{DisconnectCode}));
    EXPECT_FALSE(form->Connected);
    EXPECT_EQ(logLines().back(), "Disconnected");
    EXPECT_EQ(control<QLabel>("LabelMode")->text().toStdString(), "Mode: Offline");
    EXPECT_EQ(control<TShape>("LedConnect")->brushColor(), vcl_color::Red);
    for (QWidget* w :
         {static_cast<QWidget*>(control<QGroupBox>("Dimmer")), static_cast<QWidget*>(control<QPushButton>("Detect"))})
        EXPECT_TRUE(w->isHidden());
}

TEST_F(Link, ReconnectWhileOfflineOnlyLogs)
{
    const std::size_t before = requestsSoFar();
    form->Reconnect();
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Re-Conecting..."}));
    EXPECT_EQ(requestsSoFar(), before);
}

TEST_F(Link, ReconnectGivesUpAfterTenWaits)
{
    goOnline();
    // Changed after going online, so the first connect succeeds and the later attempts are
    // refused.
    connectResult = 2;
    form->Reconnect();
    const auto log = logLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Waiting for ETS"), 10);
    EXPECT_FALSE(form->Connected);
}

TEST_F(Link, ConnectPressedTwiceQuicklyMakesOneAttempt)
{
    const std::size_t before = requestsSoFar();
    click("DALI_Plug");
    clock.advance(60);
    click("DALI_Plug");  // still offline: the attempt is put off again
    // 120 ms after the first press but 60 ms after the second, so nothing may have gone out yet.
    // The next 40 ms complete the second press's 100 ms, and the further 1000 ms show that no
    // attempt is left over from the first.
    clock.advance(60);
    EXPECT_EQ(requestsSoFar(), before) << "the second press counts the delay anew";
    clock.advance(40);
    ASSERT_TRUE(form->Connected);
    clock.advance(1000);
    EXPECT_EQ(codesSince(before), (std::vector<std::uint8_t>{ConnectCode}));
}

TEST_F(Link, ProgrammingLedNeedsTheLinkAndSendsOneByte)
{
    // One expected question for each of the two offline clicks below.
    prompter.expect("Please connect first to bus", PromptAnswer::Ok);
    prompter.expect("Please connect first to bus", PromptAnswer::Ok);
    std::size_t before = requestsSoFar();
    click("On_KNX");
    click("Off_KNX");
    EXPECT_EQ(requestsSoFar(), before);
    EXPECT_EQ(control<TShape>("ShapeProgMode")->brushColor(), vcl_color::Silver);

    goOnline();
    before = requestsSoFar();
    click("On_KNX");
    EXPECT_EQ(control<TShape>("ShapeProgMode")->brushColor(), vcl_color::Lime);
    click("Off_KNX");
    EXPECT_EQ(control<TShape>("ShapeProgMode")->brushColor(), vcl_color::Silver);
    ASSERT_TRUE(server->waitForRequests(before + 2));
    const auto requests = server->requests();
    for (std::size_t i = 0; i < 2; ++i) {
        Bytes golden(30, 0);
        golden[0] = 36;
        // The On click comes first and sends 159 in byte 6, Off sends 30; the remaining bytes
        // apart from the code stay 0.
        golden[6] = i == 0 ? 159 : 30;
        EXPECT_EQ(requests[before + i], golden);
    }
}

TEST(DaliFrameText, TraceLineHasNoSpaceBeforeC)
{
    EXPECT_EQ(dali::traceLine({255, 0xAA, 11, 0}), "-> D: 255-> C: 170 D1: 11 D2: 0");
}

// The client against a server end driven by the test, message by message: the
// plug-in's idle message can be written after the client dropped what was
// waiting and before the plug-in read the request, so it arrives ahead of the
// answer.
class PipeAnswers : public ::testing::Test {
protected:
    static constexpr const char* Name = "\\\\.\\pipe\\answers";

    void SetUp() override
    {
        // PIPE_NOWAIT makes reads on this end return at once, which the loop in awaitRequest
        // relies on. The pipe must exist before the client opens it.
        server = CreateNamedPipeA(Name, PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, 0, 0, 100, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(client.open());
        ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    }
    void TearDown() override
    {
        client.close();
        CloseHandle(server);
    }
    // The request the client wrote (it is there: the client wrote it first).
    Bytes takeRequest() const
    {
        Bytes buffer(pipe_msg::DataMessageSize);
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr));
        buffer.resize(got);
        return buffer;
    }
    // The next request, read off the server's end as the plug-in's thread
    // would (the end does not wait).
    Bytes awaitRequest() const
    {
        Bytes buffer(pipe_msg::DataMessageSize);
        DWORD got = 0;
        while (!ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0)
            std::this_thread::yield();
        buffer.resize(got);
        return buffer;
    }
    void write(const Bytes& message) const
    {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(server, message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
    }
    // The plug-in's idle message: the last request with code 11.
    static Bytes idleAfter(const Bytes& request)
    {
        // Needs a request of at least 30 bytes; a longer one is cut to 30.
        Bytes idle(request.begin(), request.begin() + 30);
        idle[0] = 11;
        return idle;
    }

    HANDLE server = nullptr;
    PipeClient client{Name};
};

TEST_F(PipeAnswers, OnlyAMessageOfTheAnswersCodeIsTheAnswer)
{
    struct Case {
        const char* what;
        Bytes request;
        std::size_t answerSize;
        std::uint8_t answerCode;
        std::size_t readSize;  // as the configurator reads it
    };
    const Case cases[] = {
        {"DaliFrame", pipe_msg::makeDaliFrame({0, 255, 0xFF, 0xFE, 0xAA, 0x0B, 0xA0, 0}), 13, 0, 30},
        {"Connect", pipe_msg::makeMessage(pipe_msg::Code::Connect), 30, 1, 30},
        {"BlockRead", pipe_msg::makeBlockRead(482), 2058, 1, 2058},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client.send(c.request));
        const Bytes request = takeRequest();
        // Copies the part the answer shares with its request, 13 bytes for a DALI frame and 30
        // otherwise. The resize then fills a block read up to 2058 bytes with 0x5A.
        Bytes answer(request.begin(),
                     request.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(30, c.answerSize)));
        answer.resize(c.answerSize, 0x5A);
        answer[0] = c.answerCode;
        answer[4] = 0x33;
        // Strays: the idle message, and a message of the answer's size but
        // another code.
        write(idleAfter(request));
        Bytes wrongCode = answer;
        // Gives 2 for the DALI frame and 3 for the others, so size alone cannot pick out the
        // answer; the code must.
        wrongCode[0] = static_cast<std::uint8_t>(c.answerCode + 2);
        write(wrongCode);
        write(answer);

        Bytes buffer(c.readSize, 0xCC);
        ASSERT_EQ(client.receive(buffer), c.answerSize);
        EXPECT_TRUE(std::equal(answer.begin(), answer.end(), buffer.begin()));
    }
}

TEST_F(PipeAnswers, StraysWithoutAnAnswerEndTheReadAsFailedAndLeaveTheBuffer)
{
    Bytes request = pipe_msg::makeMessage(pipe_msg::Code::Connect);
    // Byte 4 is where a connect result is read. A read that fails leaves the 255 there, which
    // cannot pass for result 0, success.
    request[4] = 255;
    ASSERT_TRUE(client.send(request));
    takeRequest();
    // The `<=` writes one stray more than the limit, enough to make the client give up.
    for (int i = 0; i <= PipeClient::StrayMessageLimit; ++i)
        write(idleAfter(request));
    Bytes buffer = request;
    EXPECT_EQ(client.receive(buffer), 0u);
    EXPECT_EQ(buffer, request) << "a failed connect still reads as one";
}

namespace {
// QUERY ACTUAL LEVEL to short address 5, as the window fills it.
dali::Vars QueryActualLevelOf5()
{
    dali::Vars v;
    v.C = dali::SendOnce;
    v.D = 255;
    v.D1 = 0x0B;
    v.D2 = 0xA0;
    return v;
}

// A host that does not cancel and notes what the transaction asks of it. `progressPulse` is left
// out of `calls`, so the order check sees only painting and message pumping. `painted` is atomic
// because the plug-in thread polls it.
struct QuietHost final : dali::Host {
    bool cancelRequested() override { return false; }
    void log(const std::string& line) override { lines.push_back(line); }
    void reconnect() override { ++reconnects; }
    void pumpMessages() override { calls.push_back("pump"); }
    void paintWhileWaiting() override
    {
        calls.push_back("paint");
        painted = true;
    }
    void progressPulse() override {}
    std::vector<std::string> lines;
    std::vector<std::string> calls;
    std::atomic<bool> painted{false};
    int reconnects = 0;
};
}  // namespace

// The window paints while the bus works, not after: the painting comes once
// the request is on its way and before its answer, and the events that can
// start handlers only after the answer.
TEST_F(PipeAnswers, TheWindowPaintsWhileTheRequestIsOnItsWay)
{
    FakeClock clock;
    QuietHost host;
    bool paintedBeforeTheAnswer = false;
    std::thread plugIn([&] {
        const Bytes buffer = awaitRequest();
        // Real time, as a way out: if the painting came only after the answer, both sides would
        // wait for each other. After 5 seconds the answer goes out and the test fails instead of
        // hanging.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!host.painted && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        paintedBeforeTheAnswer = host.painted;
        // Comes before the write, so that the client sees 200 ms gone by when the answer arrives
        // and does not take the link as lost.
        clock.elapse(200);  // the bus exchange
        write(daliAnswer(buffer, 0xFF, 0x42));
    });
    dali::Vars v = QueryActualLevelOf5();
    EXPECT_TRUE(dali::pipeTransaction(client, clock, host, v));
    // The join must come before the flag is read: it is a plain bool written by the other thread.
    plugIn.join();
    EXPECT_TRUE(paintedBeforeTheAnswer);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"paint", "pump"}));
    EXPECT_EQ(v.D2, 0x42);
}

TEST_F(PipeAnswers, AnIdleMessageAheadOfTheAnswerIsNoLostLink)
{
    FakeClock clock;
    QuietHost host;
    std::thread plugIn([&] {
        const Bytes buffer = awaitRequest();
        // Sent with no clock time gone by and with D1 and D2 as in the request. The client has to
        // pass over code 11 and wait for code 0.
        write(idleAfter(buffer));  // at once: read as the answer, it would look like no bus at all
        clock.elapse(200);         // the bus exchange
        write(daliAnswer(buffer, 0xFF, 0x42));
    });
    dali::Vars v = QueryActualLevelOf5();
    EXPECT_TRUE(dali::pipeTransaction(client, clock, host, v));
    plugIn.join();
    EXPECT_EQ(v.D1, 0xFF);
    EXPECT_EQ(v.D2, 0x42);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(host.lines.empty()) << host.lines.front();
    EXPECT_EQ(host.reconnects, 0);
}

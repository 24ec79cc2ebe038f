// A TForm1 online against a scripted plug-in whose DALI frames reach the
// simulated gateway and its line, as the real plug-in's do. Every exchange
// moves the window's clock by a live bus's time, and the gateway's clock by
// as much, so the gateway's own search ends while it is polled. With
// `gatewayOnWindowClock` set before StartOnline, the gateway spends the line
// file's own timing on the window's clock instead, and its search goes on
// while the window waits between polls, as a real gateway's does.
#pragma once

#include "tests/configurator/WindowFixture.h"

#include "gateway/Gateway.h"
#include "gateway/GatewayMemory.h"
#include "gateway/LineFile.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

class LineWindowTest : public WindowTest {
protected:
    // The server answers from the line: it must stop before the line goes.
    ~LineWindowTest() override
    {
        form.reset();
        server.reset();
    }

    static constexpr auto DaliFrameCode = static_cast<std::uint8_t>(pipe_msg::Code::DaliFrame);
    static constexpr auto ConnectCode = static_cast<std::uint8_t>(pipe_msg::Code::Connect);
    static constexpr auto CloseCode = static_cast<std::uint8_t>(pipe_msg::Code::Close);
    static constexpr std::uint64_t BusMs = 200;
    bool gatewayOnWindowClock = false;

    // Gears of `type` at each short address.
    static gateway::LineFile LineWithGears(const std::vector<std::pair<int, std::uint8_t>>& gears,
                                           bool fastSearch = false)
    {
        gateway::LineFile file;
        file.timing = gateway::Timing::zero();
        file.seed = 5;
        file.fastSearch = fastSearch;
        for (const auto& [address, type] : gears) {
            gateway::GearState g;
            g.deviceType = type;
            g.shortAddress = static_cast<std::uint8_t>(address);
            file.gears.push_back(g);
        }
        return file;
    }
    // The project's nodes of `type` at each address.
    static record::ProjectRecord ProjectWith(const std::vector<std::pair<int, std::uint8_t>>& nodes)
    {
        record::ProjectRecord rec;
        for (const auto& [address, type] : nodes) {
            rec.view(address).address() = static_cast<std::uint8_t>(address);
            rec.view(address).kind() = record::KindNode;
            rec.view(address).deviceType() = type;
        }
        rec.writeTail();
        return rec;
    }

    // Three gears of type 6 at 0..2, and the project that knows them with
    // node 1 in group 3 and node 2 in scene 5 at level 120.
    static std::vector<std::pair<int, std::uint8_t>> ThreeGears() { return {{0, 6}, {1, 6}, {2, 6}}; }
    static record::ProjectRecord ThreeGearsProject()
    {
        record::ProjectRecord project = ProjectWith(ThreeGears());
        project.view(1).groupMember(3) = 1;
        project.view(2).sceneLevel(5) = 120;
        project.ensureGroup(3);
        return project;
    }

    // Window loaded with `project`, online, in front of `file`.
    void StartOnline(const gateway::LineFile& file, const record::ProjectRecord& project)
    {
        storeRecord(store, project);
        line_ = std::make_unique<gateway::DaliLine>(file, gatewayOnWindowClock ? clock.nowMs() : 0);
        gateway::Clock& gatewayClock = gatewayOnWindowClock ? static_cast<gateway::Clock&>(windowClock_)
                                                            : static_cast<gateway::Clock&>(gatewayClock_);
        gateway_ = std::make_unique<gateway::Gateway>(*line_, file.timing, gatewayClock);
        server = std::make_unique<ScriptedPipeServer>([this](const Bytes& r) { return Respond(r); });
        openWindow();
        clock.advance(1000);  // the start-up load's timer
        click("DALI_Plug");
        clock.advance(100);  // the connect attempt's timer
        ASSERT_TRUE(form->Connected);
    }

    // From the `after`th DALI frame on the plug-in has lost its device
    // connection (knxd ended): frames come back at once, untouched, and a
    // connect fails.
    void LoseLinkAfter(std::size_t after) { loseLinkAfter_ = after; }
    // Runs on the pipe server's thread while the `n`th DALI frame (from 1)
    // is on the bus, before its answer goes back: what the user does
    // meanwhile, posted to the window as the toolkit posts input. Set it
    // while the window is idle.
    std::function<void(std::size_t n)> whileOnTheBus;
    std::size_t FramesAnswered() const { return framesAnswered_; }

    std::size_t RequestCount() const { return server->requests().size(); }
    // The DALI frames sent from request `from` on, as "C D1 D2" in hex.
    std::vector<std::string> FramesSince(std::size_t from) const
    {
        std::vector<std::string> frames;
        const auto all = server->requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i][0] != DaliFrameCode)
                continue;
            char text[16];
            std::snprintf(text, sizeof text, "%02X %02X %02X", all[i][10], all[i][11], all[i][12]);
            frames.push_back(text);
        }
        return frames;
    }
    // Close has no answer: wait (bounded) until the server has read it.
    bool WaitForClose()
    {
        for (int i = 0; i < 500; ++i) {
            const std::vector<std::uint8_t> codes = server->codes();
            if (!codes.empty() && codes.back() == CloseCode)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    gateway::LineFile LineNow()
    {
        std::lock_guard lock(lineMutex_);
        return line_->snapshot();
    }
    void SelectItem(QTreeWidgetItem* item) { clickItem(item); }
    // What the progress text and the bar showed together while `start` ran,
    // each change once, in order.
    std::vector<std::pair<std::string, int>> ProgressShownDuring(const std::function<void()>& start)
    {
        std::vector<std::pair<std::string, int>> seen;
        QTimer hook;
        QObject::connect(&hook, &QTimer::timeout, [&] {
            if (!control<QLabel>("ProgressText")->isVisible())
                return;
            const std::pair<std::string, int> now{control<QLabel>("ProgressText")->text().toStdString(),
                                                  control<QProgressBar>("ProgressBar1")->value()};
            if (seen.empty() || seen.back() != now)
                seen.push_back(now);
        });
        hook.start(0);
        start();
        hook.stop();
        return seen;
    }
    // For a look at the window: `$LUMAR_SCREENSHOT_DIR/<name>.png` when set.
    void Screenshot(const std::string& name)
    {
        if (const char* dir = std::getenv("LUMAR_SCREENSHOT_DIR"))
            form->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    }

private:
    std::optional<Bytes> Respond(const Bytes& request)
    {
        const bool lost = framesAnswered_ >= loseLinkAfter_;
        if (request[0] == ConnectCode)
            return connectDone(request, lost ? 1 : 0);
        if (request[0] != DaliFrameCode)
            return store.respond(request);
        if (lost)
            return Bytes(request.begin(), request.begin() + 13);
        ++framesAnswered_;
        if (whileOnTheBus)
            whileOnTheBus(framesAnswered_);
        std::lock_guard lock(lineMutex_);
        if (!gatewayOnWindowClock) {
            clock.elapse(BusMs);
            gatewayClock_.advance(BusMs);
        }
        std::uint8_t block[8];
        std::copy_n(request.begin() + 6, 8, block);
        gateway_->writeMemory(gateway::memory::TransactionBlockAddress, block, pipe_msg::TransactionBlockSize);
        gateway_->readMemory(gateway::memory::TransactionBlockAddress, block, pipe_msg::TransactionBlockSize);
        Bytes answer(request.begin(), request.begin() + 13);
        std::copy_n(block, 7, answer.begin() + 6);
        return answer;
    }

    // The gateway's time is the window's: what it spends passes there.
    class WindowClock final : public gateway::Clock {
    public:
        explicit WindowClock(FakeClock& window) : window_(window) {}
        std::uint64_t nowMs() override { return window_.nowMs(); }
        void sleepMs(unsigned ms) override { window_.elapse(ms); }

    private:
        FakeClock& window_;
    };

    std::atomic<std::size_t> loseLinkAfter_{static_cast<std::size_t>(-1)};
    std::atomic<std::size_t> framesAnswered_{0};
    std::mutex lineMutex_;
    gateway::ManualClock gatewayClock_;
    WindowClock windowClock_{clock};
    std::unique_ptr<gateway::DaliLine> line_;
    std::unique_ptr<gateway::Gateway> gateway_;
};

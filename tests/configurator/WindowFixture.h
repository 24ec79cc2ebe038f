// A TForm1 on the offscreen platform, connected through a real pipe to a
// scripted server that keeps blocks like the plug-in does.
#pragma once

#include "installation/HexText.h"
#include "configurator/Main.h"
#include "operations/ProjectTransfer.h"
#include "tests/configurator/FormUser.h"
#include "tests/operations/TestSupport.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The questions the commissioning runs and the whole send ask first.
inline constexpr const char* DetectQuestion = "Caution: the current configuration of the gateway may change";
inline constexpr const char* InitQuestion =
    "Caution: the DALI line will be initialized and any node address may change";
inline constexpr const char* ExtendQuestion = "Caution: Nodes without an address will be initialized";
inline constexpr const char* SendAllQuestion = "DALI groups and scenes will be programmed";

// Put `rec` into the store as the plug-in would hold it after a save.
inline void storeRecord(BlockStore& store, const record::ProjectRecord& rec)
{
    std::string text = hextext::encode(rec.bytes());
    text.resize(transfer::TextBufferSize, '\0');
    for (std::size_t i = 0; i < pipe_msg::ProjectBlocks.size(); ++i)
        store.blocks[pipe_msg::ProjectBlocks[i]] = Bytes(text.begin() + static_cast<std::ptrdiff_t>(2048 * i),
                                                         text.begin() + static_cast<std::ptrdiff_t>(2048 * (i + 1)));
}

// The plug-in's answer to a connect request: done, with `result` (0: the
// device connection is up).
inline Bytes connectDone(const Bytes& request, std::uint8_t result = 0)
{
    Bytes a = request;
    a[pipe_msg::off::Code] = static_cast<std::uint8_t>(pipe_msg::Code::Done);
    a[pipe_msg::off::Result] = result;
    return a;
}

class WindowTest : public ::testing::Test {
protected:
    void startServer()
    {
        server = std::make_unique<ScriptedPipeServer>([this](const Bytes& r) { return respond(r); });
    }
    void openWindow()
    {
        form = std::make_unique<TForm1>(prompter, clock);
        form->show();  // the first showing activates it
    }
    // The user takes the window online: the plug-in's device connection
    // succeeds.
    void goOnlineAsUser()
    {
        plugInConnects = true;
        click("DALI_Plug");
        clock.advance(100);  // the connect attempt's timer
        ASSERT_TRUE(form->Connected);
    }
    // Server, window, and the start-up load.
    void startLoaded()
    {
        startServer();
        openWindow();
        clock.advance(1000);  // the start-up load's timer
    }
    std::optional<Bytes> respond(const Bytes& r)
    {
        if (!plugInConnects || r[0] != static_cast<std::uint8_t>(pipe_msg::Code::Connect))
            return store.respond(r);
        return connectDone(r);
    }
    void TearDown() override { EXPECT_TRUE(prompter.allAnswered()) << "a queued answer was never asked for"; }

    // The log's texts, without the time each line shows before it.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        const QString text = control<QPlainTextEdit>("Memo1")->toPlainText();
        if (text.isEmpty())
            return lines;
        for (const QString& l : text.split('\n'))
            lines.push_back(TextOfWindowLine(l.toStdString()));
        return lines;
    }
    std::vector<std::string> treeTexts(QTreeWidgetItem* root) const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < root->childCount(); ++i)
            texts.push_back(root->child(i)->text(0).toStdString());
        return texts;
    }
    // The window's controls by form name, worked as a user works them
    // (FormUser.h).
    template <typename W = QWidget>
    W* control(const QString& name) const
    {
        return form_user::control<W>(*form, name);
    }
    void click(const QString& name) { form_user::click(*form, name); }
    void choose(const QString& name, int index) { form_user::choose(*form, name, index); }
    QTreeWidgetItem* lightsRoot() const { return form_user::lightsRoot(*form); }
    QTreeWidgetItem* groupsRoot() const { return form_user::groupsRoot(*form); }
    void clickItem(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers = {})
    {
        form_user::clickItem(item, modifiers);
    }
    void doubleClickItem(QTreeWidgetItem* item) { form_user::doubleClickItem(item); }
    void clickCell(const char* grid, int row, int col) { form_user::clickCell(*form, grid, row, col); }
    std::vector<std::uint16_t> blockNumbers(std::uint8_t code) const
    {
        std::vector<std::uint16_t> numbers;
        for (const Bytes& m : server->requests())
            if (m[0] == code)
                numbers.push_back(pipe_msg::getU16(m, 6));
        return numbers;
    }

    QueuedPrompter prompter;
    FakeClock clock;
    // Whether the plug-in answers a connect request; otherwise it never
    // answers one, as with no device.
    std::atomic<bool> plugInConnects{false};
    BlockStore store;
    std::unique_ptr<ScriptedPipeServer> server;
    std::unique_ptr<TForm1> form;
};

// Maintenance in the window on the simulated line: a failed gear replaced
// from the tree's context menu or the node editor, and a New
// Initialization that puts the gears the project knows back at their
// addresses.
#include "tests/configurator/LineFixture.h"

#include "installation/GearIdentities.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>

#include <algorithm>

namespace {

// Builds a gear that differs from the others only in address and serial number, so a test can
// follow it by its serial after its address has changed. Passing std::nullopt gives a gear that
// has no short address yet.
gateway::GearState Gear(std::optional<std::uint8_t> address, std::uint64_t serial)
{
    gateway::GearState g;
    g.deviceType = 6;
    g.shortAddress = address;
    g.memoryBank0 = gateway::MemoryBank0{gateway::DefaultGtinBase + 6, 1, 0, serial};
    return g;
}

// The identity in the form the project keeps: numbers become bytes with the most significant
// first. Serial 10 gives a last byte of 10 and zeros before it. The GTIN must be the one Gear()
// puts in memory bank 0, or a gear on the line would not match the identity stored for it.
record::GearIdentity IdentityOf(std::uint64_t serial)
{
    record::GearIdentity id;
    const std::uint64_t gtin = gateway::DefaultGtinBase + 6;
    for (std::size_t i = 0; i < record::GtinBytes; ++i)
        id.gtin[i] = static_cast<std::uint8_t>(gtin >> (8 * (record::GtinBytes - 1 - i)));
    for (std::size_t i = 0; i < record::SerialBytes; ++i)
        id.serial[i] = static_cast<std::uint8_t>(serial >> (8 * (record::SerialBytes - 1 - i)));
    return id;
}

}  // namespace

// Shared ground for the tests below: the project record, the line and the stored identities are
// prepared first, StartOnline brings the window up on them, and LineNow() shows what the operation
// did to the gears.
class Maintenance : public LineWindowTest {
protected:
    // Nodes 0, 1, 2; node 1 in groups 2 and 5, at 100 in scene 3 and in no
    // other scene.
    static record::ProjectRecord Project()
    {
        record::ProjectRecord rec = ProjectWith({{0, 6}, {1, 6}, {2, 6}});
        // The fill has to come before scene 3 is set, as it would overwrite the 100. Level 255
        // means that the node is not in the scene.
        std::fill(rec.view(1).sceneLevels().begin(), rec.view(1).sceneLevels().end(), 255);
        rec.view(1).sceneLevel(3) = 100;
        rec.view(1).groupMember(2) = 1;
        rec.view(1).groupMember(5) = 1;
        return rec;
    }
    static gateway::LineFile Line(std::vector<gateway::GearState> gears)
    {
        gateway::LineFile file;
        file.timing = gateway::Timing::zero();
        file.seed = 5;
        file.gears = std::move(gears);
        return file;
    }
    // The script block as the plug-in keeps it, knowing serial 10 + a at a.
    void StoreKnownGears(unsigned count)
    {
        // Call this before StartOnline, so that the blocks are already in the store when the
        // window starts. With a count of 3, addresses 0, 1 and 2 know serials 10, 11 and 12.
        record::ScriptBytes script{};
        for (unsigned a = 0; a < count; ++a)
            record::KeepIdentity(script, a, IdentityOf(10 + a));
        std::string text = hextext::encode(script);
        // The padding gives the slices below a fixed length to cut from. Block i takes the
        // characters from 2048 * i up to 2048 * (i + 1), so block 1 holds 2048 to 4095. The buffer
        // must be at least 2048 characters for each script block, or the iterators would run past
        // its end.
        text.resize(transfer::TextBufferSize, '\0');
        for (std::size_t i = 0; i < pipe_msg::ScriptBlocks.size(); ++i)
            store.blocks[pipe_msg::ScriptBlocks[i]] = Bytes(text.begin() + static_cast<std::ptrdiff_t>(2048 * i),
                                                            text.begin() + static_cast<std::ptrdiff_t>(2048 * (i + 1)));
    }
    // The pointer leads into the file passed in, so keep that file in a named variable while using
    // it. Gears without memory bank 0 are skipped, and a serial that is not found gives nullptr.
    const gateway::GearState* WithSerial(const gateway::LineFile& file, std::uint64_t serial) const
    {
        for (const gateway::GearState& g : file.gears)
            if (g.memoryBank0 && g.memoryBank0->identificationNumber == serial)
                return &g;
        return nullptr;
    }
    bool Logged(const std::string& line) const
    {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The tree's context menu on node `row`, its "Replace Failed Gear…" chosen.
    void ReplaceFromTheMenu(int row)
    {
        QTreeWidget* tree = control<QTreeWidget>("TreeView1");
        // The signal carries a position, not an item, so the row is aimed at through the centre of
        // its rectangle.
        const QPoint at = tree->visualItemRect(lightsRoot()->child(row)).center();
        emit tree->customContextMenuRequested(at);
        QMenu* menu = form->findChild<QMenu*>("TreeMenu");
        // A failed ASSERT here leaves only this helper; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(menu && menu->isVisible());
        if (const char* dir = std::getenv("LUMAR_SCREENSHOT_DIR"))  // the menu is a window of its own
            menu->grab().save(QString::fromStdString(std::string(dir) + "/tree-menu-replace.png"));
        QAction* replace = form->findChild<QAction*>("ActionReplaceGear");
        ASSERT_TRUE(replace && replace->isEnabled());
        // Triggering the action from code does not close the menu, so it is hidden first.
        menu->hide();
        replace->trigger();
    }
};

class ReplaceFrom : public Maintenance, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReplaceFrom, TheNewGearTakesTheNodesAddressGroupsAndScenes)
{
    // No gear holds address 1, so node 1 is the failed one, and serial 99 is the only gear without
    // an address to take its place.
    StartOnline(Line({Gear(0, 10), Gear(2, 12), Gear(std::nullopt, 99)}), Project());
    if (std::string(GetParam()) == "menu") {
        ReplaceFromTheMenu(1);
    } else {
        SelectItem(lightsRoot()->child(1));
        Screenshot("editor-replace");
        click("ButtonReplaceGear");
    }
    const gateway::LineFile after = LineNow();
    const gateway::GearState* fitted = WithSerial(after, 99);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->shortAddress, 1);
    // Bit n stands for group n: groups 2 and 5 give 4 + 32 = 36.
    EXPECT_EQ(fitted->groups, (1u << 2) | (1u << 5));
    EXPECT_EQ(fitted->scenes[3], 100);
    EXPECT_EQ(fitted->scenes[0], 255);
    EXPECT_TRUE(Logged("Node 1 - Replaced"));
    EXPECT_EQ(form->Project().bytes(),
              [] {
                  // The expected copy needs its tail written too, since the comparison covers all
                  // the bytes of the record.
                  record::ProjectRecord rec = Project();
                  rec.writeTail();
                  return rec;
              }()
                  .bytes())
        << "the node's design stays as it was";
    EXPECT_EQ(form->ScriptModified, 1) << "the new gear's identity is kept";
    EXPECT_EQ(lightsRoot()->child(1)->toolTip(0).toStdString(), "GTIN 4099990000006, serial number 99");
    SelectItem(lightsRoot()->child(1));
    EXPECT_EQ(control<QGroupBox>("GroupBox2")->title().toStdString(),
              "Address \u2014 GTIN 4099990000006, serial number 99");
    Screenshot(std::string("replaced-from-") + GetParam());
}
INSTANTIATE_TEST_SUITE_P(Window, ReplaceFrom, ::testing::Values("menu", "button"));

TEST_F(Maintenance, ReplaceRefusesWhenTheNodeAnswers)
{
    // Here serial 11 still answers at address 1. The spare gear 99 is on the line as well, so the
    // refusal must also leave it without an address.
    StartOnline(Line({Gear(0, 10), Gear(1, 11), Gear(2, 12), Gear(std::nullopt, 99)}), Project());
    ReplaceFromTheMenu(1);
    EXPECT_EQ(logLines().back(), "Node 1 answers: it has not failed");
    const gateway::LineFile after = LineNow();
    EXPECT_FALSE(WithSerial(after, 99)->shortAddress);
    EXPECT_EQ(form->ScriptModified, 0);
}

// The project knows its three gears by their serial numbers; the search
// (the window's, or the gateway's own) finds them in the order 12, new, 11,
// 10. Asked once, the known ones go back and the new one takes the free
// address 3.
class NewInitializationWith : public Maintenance, public ::testing::WithParamInterface<bool> {};

TEST_P(NewInitializationWith, TheKnownGearsGoBackToTheirAddresses)
{
    const bool fast = GetParam();
    std::vector<gateway::GearState> gears = {Gear(0, 10), Gear(1, 11), Gear(2, 12), Gear(std::nullopt, 99)};
    // The lowest draw is found first: serial 12 (0x100000) gets address 0, 99 gets 1, 11 gets 2
    // and 10 gets 3. All three known gears are then away from their own addresses, which is the 3
    // in the question below.
    const std::uint32_t draws[] = {0x500000, 0x400000, 0x100000, 0x200000};
    for (std::size_t i = 0; i < gears.size(); ++i) {
        gears[i].nextRandomAddresses = {draws[i]};  // the window's search draws them
        gears[i].randomAddress = draws[i];          // the gateway's keeps them
    }
    gateway::LineFile file = Line(gears);
    file.fastSearch = fast;
    StoreKnownGears(3);
    StartOnline(file, Project());
    const std::string question =
        "3 gears known by their serial numbers were found at other addresses: put them back where they were?";
    prompter.expect(InitQuestion, PromptAnswer::Ok);
    prompter.expect(question, PromptAnswer::Yes);
    // Address 3 is the only one in use that the project lacks. Yes takes it in as a node, as
    // isUsedNode(3) checks below.
    prompter.expect(commissioning::NotInPreviousQuestion(3), PromptAnswer::Yes);
    click("Reset");

    const gateway::LineFile after = LineNow();
    // StoreKnownGears put serial 10 + a at address a, so serial - 10 is the address each gear must
    // return to.
    for (std::uint64_t serial : {10, 11, 12})
        EXPECT_EQ(WithSerial(after, serial)->shortAddress, serial - 10) << serial;
    EXPECT_EQ(WithSerial(after, 99)->shortAddress, 3);
    EXPECT_EQ(prompter.safeAnswer(question), PromptAnswer::Yes) << "Return keeps the addresses";
    EXPECT_TRUE(form->Project().isUsedNode(3));
    EXPECT_EQ(form->Project().view(1).groupMember(5), 1) << "node 1's design is still the gear 11's";
    EXPECT_EQ(lightsRoot()->child(3)->toolTip(0).toStdString(), "GTIN 4099990000006, serial number 99");
}
INSTANTIATE_TEST_SUITE_P(Window, NewInitializationWith, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "TheGatewaysSearch" : "TheWindowsSearch"; });

// A cancel while the identities are read leaves the gears where the search
// put them, asks nothing about them, and the comparison follows as usual.
TEST_F(Maintenance, ACancelWhileTheIdentitiesAreReadLeavesTheGearsWhereTheSearchPutThem)
{
    std::vector<gateway::GearState> gears = {Gear(0, 10), Gear(1, 11), Gear(2, 12), Gear(std::nullopt, 99)};
    const std::uint32_t draws[] = {0x500000, 0x400000, 0x100000, 0x200000};
    for (std::size_t i = 0; i < gears.size(); ++i)
        gears[i].nextRandomAddresses = {draws[i]};
    StoreKnownGears(3);
    StartOnline(Line(gears), Project());
    bool cancelled = false;
    QObject::connect(control<QPlainTextEdit>("Memo1"), &QPlainTextEdit::textChanged, [&] {
        if (cancelled || !control<QPlainTextEdit>("Memo1")->toPlainText().contains("Node 1 - Reading its identity"))
            return;
        // Set before the click, because the cancel may itself write to the memo and so enter this
        // handler again.
        cancelled = true;
        click("ButtonCancelOperation");
    });
    prompter.expect(InitQuestion, PromptAnswer::Ok);
    // With no question expected about putting gears back, asking one would fail the test. Address
    // 3 is still new to the project, now held by serial 10.
    prompter.expect(commissioning::NotInPreviousQuestion(3), PromptAnswer::No);
    click("Reset");

    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(Logged("Cancelled: the gears stay where the search put them"));
    const gateway::LineFile after = LineNow();
    // The search order stands: 12 at 0, 99 at 1, 11 at 2 and 10 at 3.
    EXPECT_EQ(WithSerial(after, 12)->shortAddress, 0);
    EXPECT_EQ(WithSerial(after, 99)->shortAddress, 1);
    EXPECT_EQ(WithSerial(after, 10)->shortAddress, 3);
}

// The dimmer panel reads memory bank 0 for its identification box: the
// project then knows the gear found there, as after a report.
TEST_F(Maintenance, TheDimmerPanelKeepsTheIdentityOfTheGearItRead)
{
    StoreKnownGears(3);
    // The stored identity for address 1 is serial 11, while the line has 77 there, so reading the
    // panel has something to change.
    StartOnline(Line({Gear(0, 10), Gear(1, 77), Gear(2, 12)}), Project());
    SelectItem(lightsRoot()->child(1));
    click("ButtonDALIParams");
    ASSERT_TRUE(control<QGroupBox>("Dimmer")->isVisible());
    EXPECT_EQ(form->ScriptModified, 1) << "the gear at 1 is another than the project knew";
    EXPECT_EQ(lightsRoot()->child(1)->toolTip(0).toStdString(), "GTIN 4099990000006, serial number 77");
    // Only node 1 was opened, so the identity known for node 0 must stay as stored.
    EXPECT_EQ(lightsRoot()->child(0)->toolTip(0).toStdString(), "GTIN 4099990000006, serial number 10");
}

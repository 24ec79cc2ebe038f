#include "ets3/HostRun.h"

#include "bus/DeviceAnnouncement.h"
#include "ets3/DeviceObjects.h"
#include "bus/GatewayBus.h"
#include "ets3/HeldSignals.h"
#include "bus/HostText.h"
#include "ets3/HostWindow.h"
#include "bus/KnxBus.h"
#include "ets3/PluginModule.h"
#include "ets3/ProjectDump.h"
#include "ets3/ProjectGuard.h"
#include "ets3/ProjectReport.h"
#include "report/ReportReadings.h"
#include "common/RunEnvironment.h"
#include "ets3/ProjectStore.h"
#include "ets3/SaveOrder.h"
#include "ets3/SaveRecovery.h"
#include "ets3/SignalClose.h"
#include "ets3/TraceLog.h"
#include "platform/inproc.h"
#include "platform/process.h"
#include "platform/win32.h"
#include "plugin/NorvexClass.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMAR_COMMON_FILES_DIR
#error "the build sets LUMAR_COMMON_FILES_DIR to the folder that holds EIBA sc/Baggage"
#endif

namespace ets3host {

namespace {

constexpr const char* CommonFilesVariable = "COMMONPROGRAMFILES";

// The options that take a value, and where it goes.
struct ValueOption {
    std::string_view name;
    std::string HostOptions::*field;
};
constexpr ValueOption ValueOptions[] = {
    {"--project", &HostOptions::project},
    {"--line", &HostOptions::line},
    {"--plugin", &HostOptions::plugin},
    {"--bus", &HostOptions::bus},
    {"--device", &HostOptions::device},
    {"--report", &HostOptions::report},
    {"--trace-file", &HostOptions::traceFile},
    {"--key", &HostOptions::key},
    {"--key-file", &HostOptions::keyFile},  // the key where ps does not show it
    {"--restore", &HostOptions::restore},
    {"--add-device", &HostOptions::addDevice},
    {"--remove-device", &HostOptions::removeDevice},
};
// The options that take no value.
constexpr std::string_view FlagOptions[] = {"--dump", "--list"};
// The one option whose value is a number.
constexpr std::string_view TraceOption = "--trace";

// A level is a plain decimal number; the plug-in's levels are small.
bool ParseTraceLevel(std::string_view text, int& level)
{
    int value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size() || value < 0)
        return false;
    level = value;
    return true;
}

const char* SignalName(int signal) { return signal == SIGHUP ? "SIGHUP" : "SIGTERM"; }

std::string Hex(HRESULT hr)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

// The parsed words, and which options were given, before the cross checks.
struct Given {
    HostOptions options;
    std::vector<std::string_view> names;
    bool has(std::string_view name) const { return std::find(names.begin(), names.end(), name) != names.end(); }
};

CommandLine Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

// --bus and --device come together, and replace the simulated line.
std::string CheckBusOptions(const Given& given)
{
    if (given.has("--bus") && !given.has("--device"))
        return "--bus and --device go together";
    if (given.has("--bus") && given.has("--line"))
        return "--line is the simulated gateway's; a real one (--bus) has none";
    if (given.has("--device") && !knx::ParseIndividualAddress(given.options.device))
        return "--device takes an individual address like 1.1.5, not \"" + given.options.device + "\"";
    if (given.has("--key") && !given.has("--bus"))
        return "--key is for a real gateway's authorization (--bus)";
    // The key itself is not repeated: it is a setting, and may be a secret.
    if (given.has("--key") && !knxbus::ParseKey(given.options.key))
        return "--key takes 8 hex digits like FFFFFFFF";
    if (given.has("--key") && given.has("--key-file"))
        return "--key and --key-file go one at a time";
    if (given.has("--key-file") && !given.has("--bus"))
        return "--key-file is for a real gateway's authorization (--bus)";
    return {};
}

CommandLine CheckRestore(const Given& given)
{
    if (!given.has("--project"))
        return Refuse("--restore needs --project");
    for (std::string_view name : {"--line", "--plugin", "--bus", "--trace", "--trace-file", "--report", "--dump"})
        if (given.has(name))
            return Refuse("--restore takes only --project and --device");
    if (given.has("--device") && !knx::ParseIndividualAddress(given.options.device))
        return Refuse("--device takes an individual address like 1.1.5, not \"" + given.options.device + "\"");
    return {given.options, {}};
}

// Whether anything but --project, `name` and (when `device`) --device was given.
bool HasOthers(const Given& given, std::string_view name, bool device)
{
    for (std::string_view n : given.names)
        if (n != "--project" && n != name && !(device && n == "--device"))
            return true;
    return false;
}

std::string CheckDeviceAddress(const Given& given)
{
    if (given.has("--device") && !knx::ParseIndividualAddress(given.options.device))
        return "--device takes an individual address like 1.1.5, not \"" + given.options.device + "\"";
    return {};
}

// --dump, --report, --list, --add-device, --remove-device: the project's
// file alone, no plug-in.
std::optional<CommandLine> CheckProjectCommand(const Given& given)
{
    constexpr std::string_view Commands[] = {"--dump", "--report", "--list", "--add-device", "--remove-device"};
    std::string_view command;
    for (std::string_view name : Commands) {
        if (!given.has(name))
            continue;
        if (!command.empty())
            return Refuse(std::string(command) + " and " + std::string(name) + " go one at a time");
        command = name;
    }
    if (command.empty())
        return std::nullopt;
    const std::string name(command);
    if (!given.has("--project"))
        return Refuse(name + " needs --project");
    const bool takesDevice = command == "--dump" || command == "--report";
    if (HasOthers(given, command, takesDevice))
        return Refuse(name + (takesDevice ? " takes only --project and --device" : " takes only --project"));
    if (std::string why = CheckDeviceAddress(given); !why.empty())
        return Refuse(why);
    for (const std::string* address : {&given.options.addDevice, &given.options.removeDevice})
        if (!address->empty() && !knx::ParseIndividualAddress(*address))
            return Refuse(name + " takes an individual address like 1.1.5, not \"" + *address + "\"");
    return CommandLine{given.options, {}};
}

CommandLine Check(Given given, std::string_view defaultPlugin)
{
    HostOptions& options = given.options;
    if (!options.restore.empty())
        return CheckRestore(given);
    if (std::optional<CommandLine> command = CheckProjectCommand(given))
        return *command;
    if (std::string why = CheckBusOptions(given); !why.empty())
        return Refuse(why);
    options.lineByDefault = options.line.empty();
    if (options.line.empty())
        options.line = options.project + LineFileSuffix;
    if (options.plugin.empty())
        options.plugin = std::string(defaultPlugin);
    if (options.plugin.empty())
        return Refuse("--plugin is required (this build has no plug-in of its own)");
    return {options, {}};
}

// Sets the variable the plug-in builds the configurator's path from, unless
// the caller chose it.
void ProvideCommonFiles()
{
    if (GetEnvironmentVariableA(CommonFilesVariable, nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND)
        return;
    const std::string installed = InstalledPath("CommonFiles");
    SetEnvironmentVariableA(CommonFilesVariable, installed.empty() ? LUMAR_COMMON_FILES_DIR : installed.c_str());
}

// A message-box text is the plug-in's 8-bit (Latin-1) text; the terminal
// wants UTF-8 on one line.
std::string Printable(std::string_view latin1) { return knxbus::OneLine(Utf8FromOle(WideFromLatin1(latin1))); }

// Message boxes of the plug-in go to `out` while it lives.
class MessageBoxPrinter {
public:
    explicit MessageBoxPrinter(std::ostream& out)
    {
        SetMessageBoxHandler([&out](HWND, std::string_view text, std::string_view caption, UINT) {
            out << "message " << Printable(caption) << ": " << Printable(text) << '\n' << std::flush;
            return IDOK;
        });
    }
    ~MessageBoxPrinter() { SetMessageBoxHandler({}); }
    MessageBoxPrinter(const MessageBoxPrinter&) = delete;
    MessageBoxPrinter& operator=(const MessageBoxPrinter&) = delete;
};

// One write for the line, as the trace's lines, so it never mixes with them.
void Say(std::ostream& err, const std::string& what)
{
    const std::string line = "ets3-host: " + what + '\n';
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
}

int Fail(std::ostream& err, const std::string& why)
{
    Say(err, why);
    return ExitFailure;
}

// What became of the plug-in: the step that failed and its HRESULT, or the
// result of show.
struct ShowOutcome {
    std::string failedStep;  // empty when show was called
    HRESULT result = S_OK;
};

ShowOutcome ShowPlugin(const PluginModule& plugin, const std::shared_ptr<DeviceModel>& model, HWND owner)
{
    ComPtr<ets3::IEts3DeviceUi> ui;
    if (HRESULT hr = plugin.createDeviceUi(norvex::CLSID_MyDeviceUi, ui); FAILED(hr))
        return {"the plug-in could not make its device UI", hr};
    ComPtr<ets3::IDevice> device = MakeDevice(model);
    ComPtr<IUnknown> handedOver;
    device.As(handedOver);
    IUnknown* objects[] = {handedOver.Get()};
    if (HRESULT hr = ui->SetObjects(1, objects); FAILED(hr))
        return {"the plug-in refused the device", hr};
    // Ctrl+C in the terminal reaches the configurator too, which closes and
    // so ends show; the host must live to save what the run stored.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous);
    const HRESULT shown = ui->Show(owner);
    sigaction(SIGINT, &previous, nullptr);
    return {"", shown};
}

std::string AddressList(const std::vector<DeviceEntry>& devices)
{
    std::string list;
    for (const DeviceEntry& d : devices)
        list += (list.empty() ? "" : ", ") + d.address;
    return list;
}

}  // namespace

// The device a command works on: the one asked for, or the project's only
// one; nullopt with `why` otherwise.
std::optional<std::string> ChooseDevice(const ProjectStore& store, const std::string& asked, std::string& why)
{
    const std::vector<DeviceEntry> devices = store.devices();
    if (!asked.empty()) {
        if (store.hasDevice(asked))
            return asked;
        why = "the project " + store.path() + " has no device " + asked + " (it holds " + AddressList(devices) +
              "); add it with --add-device " + asked;
        return std::nullopt;
    }
    if (devices.size() == 1)
        return devices.front().address;
    if (devices.empty()) {
        why = "the project " + store.path() + " holds no gateway: add one with --add-device ADDR";
        return std::nullopt;
    }
    why = "the project " + store.path() + " holds " + std::to_string(devices.size()) + " gateways (" +
          AddressList(devices) + "): choose one with --device ADDR";
    return std::nullopt;
}

namespace {

// One device, or every device each after a "device ADDR" line; a project of
// one device prints as it always did.
int Dump(const HostOptions& options, std::ostream& out, std::ostream& err)
{
    try {
        const ProjectStore store = ProjectStore::OpenExisting(options.project);
        const std::vector<DeviceEntry> devices = store.devices();
        if (!options.device.empty() || devices.size() == 1) {
            std::string why;
            const std::optional<std::string> device = ChooseDevice(store, options.device, why);
            if (!device)
                return Fail(err, why);
            DumpProject(store.load(*device), out);
        } else {
            for (const DeviceEntry& d : devices) {
                out << "device " << d.address << '\n';
                DumpProject(store.load(d.address), out);
            }
        }
        out << std::flush;
        return ExitSuccess;
    } catch (const StoreError& e) {
        return Fail(err, e.what());
    }
}

// address, name, nodes, groups, last stored ("-": not since the project
// held one device), tab-separated.
int List(const HostOptions& options, std::ostream& out, std::ostream& err)
{
    try {
        const ProjectStore store = ProjectStore::OpenExisting(options.project);
        for (const DeviceEntry& d : store.devices()) {
            const record::ProjectRecord rec = StoredRecord(store.load(d.address));
            out << d.address << '\t' << d.name << '\t' << rec.countNodes() << '\t' << rec.countGroups() << '\t'
                << (d.lastStored.empty() ? "-" : d.lastStored) << '\n';
        }
        out << std::flush;
        return ExitSuccess;
    } catch (const StoreError& e) {
        return Fail(err, e.what());
    }
}

// A project that does not exist yet is made with the device as its first.
int AddDevice(const HostOptions& options, std::ostream& out, std::ostream& err)
{
    std::error_code failed;
    const bool exists = std::filesystem::exists(options.project, failed);
    try {
        ProjectStore store = ProjectStore::OpenOrCreate(options.project, options.addDevice);
        if (exists)
            store.addDevice(options.addDevice);
    } catch (const StoreError& e) {
        return Fail(err, e.what());
    }
    out << "added device " << options.addDevice << " to " << options.project << std::endl;
    return ExitSuccess;
}

// Refused while a run has the device open: that run's save would bring it
// back, or fail.
int RemoveDevice(const HostOptions& options, std::ostream& out, std::ostream& err)
{
    std::error_code failed;
    if (!std::filesystem::exists(options.project, failed))
        return Fail(err, options.project + ": no such project file");
    try {
        ProjectStore store = ProjectStore::OpenOrCreate(options.project);
        if (!store.hasDevice(options.removeDevice))
            return Fail(err, "the project " + options.project + " has no device " + options.removeDevice +
                                 " (it holds " + AddressList(store.devices()) + ")");
        std::string why;
        const std::optional<ProjectLock> lock = ProjectLock::Take(options.project, options.removeDevice, why);
        if (!lock)
            return Fail(err, why);
        store.removeDevice(options.removeDevice);
    } catch (const StoreError& e) {
        return Fail(err, e.what());
    }
    out << "removed device " << options.removeDevice << " from " << options.project << std::endl;
    return ExitSuccess;
}

}  // namespace

// The configurator's path as the plug-in builds it: "COMMONPROGRAMFILES",
// then the baggage folder, with the Windows separators.
std::string ConfiguratorCommand()
{
    ProvideCommonFiles();
    std::string common(4096, '\0');
    const DWORD n = GetEnvironmentVariableA(CommonFilesVariable, common.data(), static_cast<DWORD>(common.size()));
    common.resize(n < common.size() ? n : 0);
    return common + "\\EIBA sc\\Baggage\\" NORVEX_BAGGAGE_FOLDER "\\pg_LUMAR.exe";
}

// Where that path leads on this system.
std::string ConfiguratorPath() { return WinExecPath(ConfiguratorCommand().c_str()); }

namespace {

// What keeps the plug-in from starting the configurator, told with both
// forms of its path: the one the plug-in's trace shows, and the file to
// look for here.
std::optional<std::string> ConfiguratorProblem()
{
    const std::string path = ConfiguratorPath();
    struct stat info {};
    std::string what;
    if (::stat(path.c_str(), &info) != 0)
        what = "it is missing";
    else if (S_ISDIR(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        what = "it is not a program this user can run";
    else
        return std::nullopt;
    return "cannot start the configurator " + ConfiguratorCommand() + " (on this system " + path + "): " + what +
           "; reinstall or rebuild";
}

// Show fails with a plain E_FAIL; the plug-in says why in its trace, and
// its last error line is told here, so that a number alone never has to say
// what to do. A configurator that cannot be started is told with both forms
// of its path.
std::string ShowFailure(HRESULT result, const std::string& pluginError, bool projectKept)
{
    if (result == E_FAIL) {
        if (std::string problem = PipeFolderProblem(); !problem.empty())
            return problem;
        if (std::optional<std::string> problem = ConfiguratorProblem())
            return *problem;
    }
    const std::string why = pluginError.empty() ? "" : ": " + pluginError;
    const std::string kept = projectKept ? "; the project is as it was" : "";
    return "the plug-in's show failed" + why + kept + " [" + Hex(result) + "]";
}

std::string AbsolutePath(const std::string& path)
{
    return std::filesystem::absolute(path).lexically_normal().string();
}

// The configurator names the project and the gateway in its title, keeps
// its session logs and emergency test record by the project; the plug-in's
// pipe has no message that names either, so they travel in the environment
// the configurator inherits.
void ProvideRunContext(const HostOptions& options, bool simulatedLine)
{
    SetEnvironmentVariableA(run_environment::ProjectFile, AbsolutePath(options.project).c_str());
    std::string gateway;
    if (!options.bus.empty())
        gateway = options.device + " via " + options.bus;
    else if (simulatedLine)
        gateway = "simulated line " + AbsolutePath(options.line);
    SetEnvironmentVariableA(run_environment::Gateway, gateway.empty() ? nullptr : gateway.c_str());
}

// No window and no plug-in: the report straight from the stored project.
int Report(const HostOptions& options, std::ostream& out, std::ostream& err)
{
    try {
        const ProjectStore store = ProjectStore::OpenExisting(options.project);
        const std::vector<DeviceEntry> devices = store.devices();
        if (options.device.empty() && devices.size() > 1) {
            std::vector<StoredGateway> gateways;
            for (const DeviceEntry& d : devices)
                gateways.push_back({d.address, d.name, d.lastStored, store.load(d.address)});
            WriteBuildingReport(gateways, options.project, options.report, ConfiguratorPath());
        } else {
            std::string why;
            const std::optional<std::string> device = ChooseDevice(store, options.device, why);
            if (!device)
                return Fail(err, why);
            WriteStoredReport(store.load(*device), *device, options.project, options.report, ConfiguratorPath());
        }
        out << "report written to " << options.report << std::endl;
        return ExitSuccess;
    } catch (const StoreError& e) {
        return Fail(err, e.what());
    } catch (const ReportError& e) {
        return Fail(err, e.what());
    }
}

// A save kept by a run whose final store failed, stored now, whole.
int RestoreSave(const HostOptions& options, std::ostream& out, std::ostream& err)
{
    try {
        Restore(options.project, options.restore, options.device);
    } catch (const StoreError& e) {
        return Fail(err, "cannot restore " + options.restore + ": " + e.what() + "; the project is as it was");
    }
    out << "restored " << options.restore << " into " << options.project << " (and removed it)" << std::endl;
    return ExitSuccess;
}

// The final store failed: the save is kept for --restore, and the line says
// where.
int KeepFailedSave(const HostOptions& options, std::ostream& err, const DeviceModel& model, const std::string& why)
{
    std::string notKept;
    if (std::optional<std::string> file = KeepUnsaved(options.project, model, notKept))
        return Fail(err, "cannot save the project: " + why + "; the save is kept in " + *file +
                             ": store it with ets3-host --project " + options.project +
                             (options.device.empty() ? "" : " --device " + options.device) + " --restore " + *file);
    return Fail(err, "cannot save the project: " + why + "; nor could the save be kept (" + notKept + "): it is lost");
}

// The gears keep what the run did to them, so a line file that cannot take
// their state does not lose it: it is kept as a line file of its own. The
// project's save is not stored before the line's (it would claim more than
// the line holds) and is kept for --restore instead.
int KeepFailedLineSave(const HostOptions& options, std::ostream& err, const std::string& lineText,
                       const DeviceModel* model, const std::string& why)
{
    return Fail(err, KeepLineAndSave(options.line, lineText, options.project, model,
                                     "ets3-host --project " + options.project +
                                         (options.device.empty() ? "" : " --device " + options.device) + " --restore ",
                                     why));
}

}  // namespace

// A device other than the project's first has its own line file and save
// journal beside the project, unless the line was given.
std::string DeviceJournal(const std::string& project, const std::string& device)
{
    return project + "." + device + SaveJournalSuffix;
}

namespace {

// What a run holds of its project from the start to the final save. The
// lock outlives the store's connection.
struct OpenProject {
    std::optional<ProjectLock> lock;
    std::optional<ProjectStore> store;
    std::shared_ptr<DeviceModel> model;
    std::optional<SaveOrder> saving;
    std::string chosen;  // the device of this run
};

// Everything that could keep the end of the run from saving is found now,
// before the installer starts work: a project another run has open, files or
// folders this process cannot write. Settles which device the run is on (and
// its line file) in `options`. Gives the run's exit status when it ends here.
std::optional<int> OpenProjectForRun(HostOptions& options, std::ostream& err, OpenProject& project)
{
    if (std::optional<std::string> why = WhyNotWritable(options.project, "the project"))
        return Fail(err, *why);
    try {
        // A new project's first device is the one asked for.
        project.store.emplace(options.device.empty() ? ProjectStore::OpenOrCreate(options.project)
                                                     : ProjectStore::OpenOrCreate(options.project, options.device));
        std::string why;
        const std::optional<std::string> device = ChooseDevice(*project.store, options.device, why);
        if (!device)
            return Fail(err, why);
        const bool first =
            project.store->devices().front().address == *device && project.store->devices().front().first;
        // Named from here on, so that every line and file says which.
        const bool deviceNamed = !options.device.empty() || !first;
        project.chosen = *device;
        options.device = *device;
        if (options.lineByDefault && !first && options.bus.empty())
            options.line = DeviceLineFile(options.project, options.device);
        project.lock = ProjectLock::Take(options.project, options.device, why);
        if (!project.lock)
            return Fail(err, why);
        project.model = std::make_shared<DeviceModel>(project.store->load(options.device));
        CheckHoldsRecord(options.project, project.chosen, *project.model);
        project.saving.emplace(options.project, first ? std::string() : DeviceJournal(options.project, options.device));
        if (std::optional<std::string> note = project.saving->InterruptedSave(*project.model))
            Say(err, *note);
        project.saving->RemoveLeftovers(options.bus.empty() ? options.line : std::string());
        // A project of one device reads as it always did.
        if (!deviceNamed)
            options.device.clear();
    } catch (const StoreError& e) {
        return Fail(err, e.what());
    }
    return std::nullopt;
}

// The gateway of a run that brings no bus of its own: the simulated one, or
// a real one through knxd when --bus names it; at most one is set.
struct ConnectedGateway {
    std::shared_ptr<knxbus::GatewayBus> simulated;
    std::shared_ptr<knxbus::KnxBus> knxBus;
};

// The simulated gateway of this run, unless the caller brings a bus or names
// a real one. Gives the run's exit status when it ends here.
std::optional<int> ConnectGateway(const HostOptions& options, std::ostream& err, TraceOutput& trace,
                                  std::shared_ptr<knxbus::DeviceBus>& bus, ConnectedGateway& connected)
{
    if (!bus && !options.bus.empty()) {
        const std::optional<knx::IndividualAddress> device = knx::ParseIndividualAddress(options.device);
        if (!device)
            return Fail(err, "--device takes an individual address like 1.1.5, not \"" + options.device + "\"");
        connected.knxBus = std::make_shared<knxbus::KnxBus>(options.bus, *device, trace.stream());
        connected.knxBus->setKey(options.key.empty() ? knxbus::DefaultKey
                                                     : knxbus::ParseKey(options.key).value_or(knxbus::DefaultKey));
        bus = connected.knxBus;
    }
    if (!bus) {
        try {
            connected.simulated = std::make_shared<knxbus::GatewayBus>(options.line, trace.stream());
        } catch (const gateway::LineFileError& e) {
            return Fail(err, e.what());
        }
        if (std::optional<std::string> why = WhyNotWritable(options.line, "the line file"))
            return Fail(err, *why);
        bus = connected.simulated;
    }
    return std::nullopt;
}

// Which device the gateway is, once connected: in a file of this run's own
// folder, for the configurator's status line and report. A bus the caller
// brings tells nothing of its device. Gives the bus the window is to use.
std::shared_ptr<knxbus::DeviceBus> AnnounceDevice(const HostOptions& options, TraceOutput& trace,
                                                  std::shared_ptr<knxbus::DeviceBus> bus,
                                                  const ConnectedGateway& connected,
                                                  std::optional<knxbus::DeviceAnnouncement>& announcement)
{
    if (connected.knxBus || connected.simulated)
        announcement.emplace(trace.stream());
    // And why it cannot be reached, while it cannot: the line the host
    // says at the end of the run, for the window's log when it happens.
    if (connected.knxBus)
        bus = announcement->wrap(
            std::move(bus),
            [knx = connected.knxBus.get()]() -> std::optional<device_identity::Identity> {
                return knx->device() ? std::optional(knxbus::IdentityOf(*knx->device())) : std::nullopt;
            },
            [knx = connected.knxBus.get()]() -> std::optional<std::string> {
                return knx->refusal() ? knx->refusal() : knx->knxdProblem();
            });
    else if (connected.simulated)
        bus = announcement->wrap(std::move(bus),
                                 [line = connected.simulated.get()] { return std::optional(line->identity()); });
    SetEnvironmentVariableA(run_environment::DeviceFile,
                            announcement && !announcement->file().empty() ? announcement->file().c_str() : nullptr);
    SetEnvironmentVariableA(run_environment::LinkFile, announcement && !announcement->linkFile().empty()
                                                           ? announcement->linkFile().c_str()
                                                           : nullptr);
    if (connected.simulated)
        ProvideGateway("none (simulated gateway)",
                       "simulated line " + std::filesystem::path(options.line).filename().string());
    else
        ProvideGateway(options.device, options.bus);
    return bus;
}

// Real gears keep their addresses, groups and levels after the run, so the
// line is saved whatever the plug-in stored; the project is left untouched
// when `projectKept` (show failed without a change to the device: a save cut
// short is not stored at all, and a run refused changes nothing). Gives the
// run's exit status when the save failed.
std::optional<int> SaveRun(const HostOptions& options, std::ostream& err, OpenProject& project,
                           const ConnectedGateway& connected, bool projectKept)
{
    std::function<void()> saveLine;
    if (connected.simulated)
        saveLine = [&connected] { connected.simulated->save(); };
    int heldBack = 0;  // a signal that came while saving
    try {
        HeldSignals held(heldBack);
        project.saving->Save(options.line, saveLine, projectKept ? nullptr : project.model.get(), [&] {
            // A project removed or replaced meanwhile would take the save
            // into a file nobody sees again.
            if (!project.lock->StillAt(options.project))
                throw StoreError(options.project + ": the project file was removed or replaced during the run");
            project.store->save(project.chosen, *project.model);
        });
    } catch (const gateway::LineFileError& e) {
        return KeepFailedLineSave(options, err, ::gateway::formatLineFile(connected.simulated->lineState()),
                                  projectKept ? nullptr : project.model.get(), e.what());
    } catch (const StoreError& e) {
        return KeepFailedSave(options, err, *project.model, e.what());
    }
    if (heldBack)
        Say(err, HeldSignalName(heldBack) + " received while saving: the save was finished first");
    return std::nullopt;
}

// What the run ends with once everything is saved: a configurator that had
// to be ended, a failed show, a device the host refused.
int RunVerdict(std::ostream& err, const SignalClose& signals, const ShowOutcome& outcome,
               const TraceLogRegistration& traceLog, const ConnectedGateway& connected, bool projectKept)
{
    if (signals.ended())
        return Fail(err, "the configurator did not close within " + std::to_string(ConfiguratorCloseGrace.count()) +
                             " s of " + SignalName(signals.signalled()) +
                             " and was ended: what it had not saved was not stored" +
                             (projectKept ? "; the project is as it was" : ""));
    if (outcome.result != S_OK && outcome.result != S_FALSE)
        return Fail(err, ShowFailure(outcome.result, traceLog.LastError(), projectKept));
    // The configurator saw it as a device it cannot reach; here is why.
    if (connected.knxBus && connected.knxBus->refusal())
        return Fail(err, *connected.knxBus->refusal());
    return ExitSuccess;
}

// One run: open the project, connect the gateway, show the plug-in, save.
int RunTraced(const HostOptions& given, std::ostream& out, std::ostream& err, std::shared_ptr<knxbus::DeviceBus> bus,
              TraceOutput& trace)
{
    HostOptions options = given;
    OpenProject project;
    if (std::optional<int> failed = OpenProjectForRun(options, err, project))
        return *failed;
    ConnectedGateway connected;
    if (std::optional<int> failed = ConnectGateway(options, err, trace, bus, connected))
        return *failed;

    ProvideCommonFiles();
    ProvideRunContext(options, connected.simulated != nullptr);
    std::optional<knxbus::DeviceAnnouncement> announcement;
    bus = AnnounceDevice(options, trace, std::move(bus), connected, announcement);
    // Classes the host does not hold itself come from the modules that
    // registered them, as on a machine where plug-ins register at install.
    InstallRegistryClassResolver();
    MessageBoxPrinter messages(out);
    TraceLogRegistration traceLog(trace.stream(), [&trace](LONG level) { return trace.enabled(level); });
    HostWindow window;
    window.setBus(std::move(bus));

    // From here on a SIGTERM or SIGHUP closes the configurator and the run
    // stays to store what it saved.
    SignalClose signals;
    ShowOutcome outcome;
    try {
        outcome = ShowPlugin(PluginModule(options.plugin), project.model, window.handle());
    } catch (const PluginError& e) {
        return Fail(err, e.what());
    }
    if (!outcome.failedStep.empty())
        return Fail(err, outcome.failedStep + " [" + Hex(outcome.result) + "]");
    if (connected.knxBus) {
        if (std::optional<std::string> why = connected.knxBus->knxdProblem())
            Say(err, "the device connection was left without knxd: " + *why);
    }
    // An information line: through the trace, which shows it only at level 4.
    if (connected.simulated)
        trace.stream() << "trace 4 gateway: bus time " << connected.simulated->busTimeMs() << " ms, "
                       << connected.simulated->exchanges() << " exchanges\n"
                       << std::flush;

    const bool projectKept = FAILED(outcome.result) && project.model->calls().empty();
    if (std::optional<int> failed = SaveRun(options, err, project, connected, projectKept))
        return *failed;
    return RunVerdict(err, signals, outcome, traceLog, connected, projectKept);
}

// The trace outlives everything that writes to it: the bus (which says
// goodbye to the device when it goes), the host window and the plug-in's
// objects. A trace file that cannot be written stops the run before
// anything is touched.
int Run(const HostOptions& options, std::ostream& out, std::ostream& err, std::shared_ptr<knxbus::DeviceBus> bus)
{
    std::optional<TraceOutput> trace;
    try {
        trace.emplace(err, options.traceLevel, options.traceFile);
    } catch (const TraceFileError& e) {
        return Fail(err, e.what());
    }
    return RunTraced(options, out, err, std::move(bus), *trace);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view defaultPlugin)
{
    Given given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (given.has(word))
            return Refuse("\"" + word + "\" given twice");
        if (const auto* flag = std::find(std::begin(FlagOptions), std::end(FlagOptions), word);
            flag != std::end(FlagOptions)) {
            (word == "--dump" ? given.options.dump : given.options.list) = true;
            given.names.push_back(*flag);
            continue;
        }
        const auto* option = std::find_if(std::begin(ValueOptions), std::end(ValueOptions),
                                          [&](const ValueOption& o) { return o.name == word; });
        const bool trace = word == TraceOption;
        if (option == std::end(ValueOptions) && !trace)
            return Refuse("unknown argument \"" + word + "\"");
        // A value that looks like an option means the value was left out.
        if (i + 1 == args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
            return Refuse(word + " needs a value");
        const std::string& value = args[++i];
        if (trace && !ParseTraceLevel(value, given.options.traceLevel))
            return Refuse("--trace takes a level number (2 errors, 3 warnings, 4 information), not \"" + value + "\"");
        if (!trace)
            given.options.*option->field = value;
        given.names.push_back(trace ? TraceOption : option->name);
    }
    return Check(std::move(given), defaultPlugin);
}

std::string InstalledPath(const char* name)
{
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        return {};
    const std::filesystem::path candidate = program.parent_path() / InstalledLibraryFolder / name;
    return std::filesystem::exists(candidate, failed) ? candidate.lexically_normal().string() : std::string();
}

std::string BuiltInPluginPath()
{
    if (std::string installed = InstalledPath("libNorvex.so"); !installed.empty())
        return installed;
#ifdef NORVEX_PLUGIN_PATH
    return NORVEX_PLUGIN_PATH;
#else
    return {};
#endif
}

// A project given as a link is the file it points to: its line file, save
// journal and recovery files go beside that file, not beside the link.
static HostOptions FollowProjectLink(HostOptions options)
{
    std::error_code failed;
    if (!std::filesystem::is_symlink(options.project, failed))
        return options;
    const std::filesystem::path target = std::filesystem::canonical(options.project, failed);
    if (failed)
        return options;
    const bool lineByDefault = options.line == options.project + LineFileSuffix;
    options.project = target.string();
    if (lineByDefault)
        options.line = options.project + LineFileSuffix;
    return options;
}

std::string DeviceLineFile(const std::string& project, const std::string& device)
{
    return project + "." + device + LineFileSuffix;
}

int RunHost(const HostOptions& given, std::ostream& out, std::ostream& err, std::shared_ptr<knxbus::DeviceBus> bus)
{
    const HostOptions options = FollowProjectLink(given);
    if (!options.restore.empty())
        return RestoreSave(options, out, err);
    if (!options.report.empty())
        return Report(options, out, err);
    if (options.list)
        return List(options, out, err);
    if (!options.addDevice.empty())
        return AddDevice(options, out, err);
    if (!options.removeDevice.empty())
        return RemoveDevice(options, out, err);
    return options.dump ? Dump(options, out, err) : Run(options, out, err, std::move(bus));
}

namespace {

constexpr const char* HelpText =
    "Usage: ets3-host [--project FILE] [--device ADDR] [--line FILE | --bus URL [--key HEX | --key-file FILE]]\n"
    "                 [--plugin PATH]\n"
    "                 [--trace LEVEL] [--trace-file FILE]\n"
    "       ets3-host --project FILE [--device ADDR] --dump\n"
    "       ets3-host --project FILE [--device ADDR] --report OUT.html|OUT.pdf\n"
    "       ets3-host --project FILE [--device ADDR] --restore SAVE\n"
    "       ets3-host --project FILE --list | --add-device ADDR | --remove-device ADDR\n"
    "\n"
    "The engineering tool's stand-in: it opens the project, loads the Norvex\n"
    "plug-in and shows it for the KNX-DALI gateway; the plug-in starts the\n"
    "configurator pg_LUMAR. A project holds gateways by individual address;\n"
    "one run at a time per gateway.\n"
    "\n"
    "  --project FILE   the SQLite project (default project.db; created on first run)\n"
    "  --device ADDR    the project's gateway to open, dump, report or restore into,\n"
    "                   like 1.1.5 (and its address on the bus with --bus); needed\n"
    "                   when the project holds several\n"
    "  --line FILE      the simulated DALI line (default FILE.line.json for the\n"
    "                   project's first gateway, FILE.ADDR.line.json for the others)\n"
    "  --bus URL        a real gateway through knxd: local:/path or ip:HOST[:PORT]\n"
    "  --key HEX        with --bus: the key for the gateway's authorization, 8 hex\n"
    "                   digits (default FFFFFFFF, an unprotected device's); never traced,\n"
    "                   but every local user sees a command line in ps: prefer\n"
    "  --key-file FILE  with --bus: the key on the first line of FILE, or the\n"
    "                   environment's LUMAR_KEY (read when neither option is given)\n"
    "  --plugin PATH    the plug-in to load (default: the installed or built one)\n"
    "  --trace LEVEL    show trace lines up to LEVEL on standard error: 2 errors,\n"
    "                   3 warnings (default), 4 information (every DALI frame and\n"
    "                   KNX telegram: thousands of lines a session); 0 none\n"
    "  --trace-file FILE  write the whole trace, every level, to FILE (started\n"
    "                   afresh); standard error still shows up to LEVEL\n"
    "  --dump           print the project's parameters and objects and exit (every\n"
    "                   gateway after a \"device ADDR\" line when there are several)\n"
    "  --list           print one line a gateway: address, name, nodes, groups, last\n"
    "                   stored (tab-separated; \"-\" when never stored since the\n"
    "                   project held one gateway) and exit\n"
    "  --add-device ADDR  add a new gateway at ADDR (a missing project is made with it)\n"
    "  --remove-device ADDR  remove the gateway at ADDR, not while a run has it open\n"
    "  --report OUT     write the installation report (.html, or .pdf) and exit; of\n"
    "                   several gateways a building summary, then one section each\n"
    "  --restore SAVE   store a save kept after a failed final store (the file\n"
    "                   the failing run named), all or nothing, and exit\n"
    "  --help           show this text and exit\n"
    "  --version        show the version and exit\n";

// --help and --version answer at once, whatever else the line holds.
std::optional<int> AnswerAtOnce(const std::vector<std::string>& args, std::ostream& out)
{
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            out << HelpText << std::flush;
            return ExitSuccess;
        }
        if (arg == "--version") {
            out << "ets3-host " << LUMAR_VERSION << '\n' << std::flush;
            return ExitSuccess;
        }
    }
    return std::nullopt;
}

}  // namespace

int HostMain(int argc, char** argv, std::ostream& out, std::ostream& err, const ShowCheck& missingDisplay)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const std::optional<int> status = AnswerAtOnce(args, out))
        return *status;
    CommandLine commandLine = ParseCommandLine(args, BuiltInPluginPath());
    if (commandLine.options && !commandLine.options->bus.empty())
        commandLine.options->key =
            knxbus::KeyFrom(commandLine.options->key, commandLine.options->keyFile, commandLine.error);
    if (!commandLine.options || !commandLine.error.empty()) {
        Say(err, commandLine.error + "; " + UsageLine);
        return ExitUsage;
    }
    if (missingDisplay)
        if (const std::optional<std::string> missing = missingDisplay(args))
            return Fail(err, *missing);
    try {
        return RunHost(*commandLine.options, out, err);
    } catch (const std::exception& e) {
        // Set-up faults of the host itself (a second host window, a taken
        // trace-log class): still one line and a failure status.
        return Fail(err, e.what());
    }
}

}  // namespace ets3host

// pg_LUMAR: the commissioning configurator. The plug-in starts it and serves
// it over the pipe; it can also be started by hand, and then works as an
// editor of an empty installation.
#include "operations/CommandLine.h"
#include "configurator/Main.h"
#include "common/PipeMessages.h"
#include "configurator/QtPrompter.h"
#include "configurator/device_operations/ReportPdf.h"
#include "configurator/Vprogress.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT close the window as its close button does, so the
// plug-in still receives Close. The handler only writes to a socket pair; the
// event loop does the closing.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[0], &c, 1);
}

void closeOnSignals(QWidget& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char c;
        [[maybe_unused]] auto n = ::read(signalPipe[1], &c, 1);
        window.close();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// An exception escaping an event handler is shown, and the program goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, applicationName(), QString::fromLocal8Bit(e.what()));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    if (const auto status = command_line::AnswerCommandLine(argc, argv, std::cout))
        return *status;
    // The host's headless report prints its PDF through the window's code.
    if (argc == 4 && std::string(argv[1]) == "--print-pdf")
        return PrintReportPdfFile(argc, argv, argv[2], argv[3]);
    Application app(argc, argv);
    if (QStyleFactory::keys().contains(QStringLiteral("Silver"), Qt::CaseInsensitive))
        QApplication::setStyle(QStringLiteral("Silver"));
    QApplication::setApplicationName(QStringLiteral("LUMAR Powered by Vardelle"));

    QtPrompter prompter;
    TForm1 form(prompter);
    // A second configurator on a pipe that another one holds would only lose
    // its work: it says so and ends before its window is shown.
    if (form.Pipe().openRefusedAsBusy()) {
        std::fprintf(stderr, "pg_LUMAR: the pipe %s is in use by another configurator\n",
                     std::string(pipe_msg::PipeName).c_str());
        return 1;
    }
    prompter.setParent(&form);
    TVenProgress venProgress;
    closeOnSignals(form);

    form.show();
    try {
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromLocal8Bit(e.what()));
        return 1;
    }
}

// pg_LUMAR: the commissioning configurator. The plug-in starts it and serves
// it over the pipe; it can also be started by hand, and then works as an
// editor of an empty installation.
#include "operations/CommandLine.h"
#include "configurator/Main.h"
#include "configurator/CloseOnSignals.h"
#include "common/PipeMessages.h"
#include "configurator/QtPrompter.h"
#include "configurator/device_operations/ReportPdf.h"
#include "configurator/Vprogress.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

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
    CloseOnSignals closesOnSignals(form);

    form.show();
    try {
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromLocal8Bit(e.what()));
        return 1;
    }
}

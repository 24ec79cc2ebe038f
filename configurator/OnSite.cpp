// What an installer on site needs beside the form: the progress of a long
// commissioning run in words, with its time taken and an estimate of the
// time left.
#include "Main.h"

#include <QLabel>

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

#include "QtPrompter.h"

#include <QFileDialog>
#include <QMessageBox>

PromptAnswer QtPrompter::ask(const std::string& text, const std::string& caption, PromptButtons buttons) {
    QMessageBox::StandardButtons set = QMessageBox::Ok;
    QMessageBox::Icon icon = QMessageBox::Warning;
    if (buttons == PromptButtons::YesNo) {
        set = QMessageBox::Yes | QMessageBox::No;
        icon = QMessageBox::Question;
    } else if (buttons == PromptButtons::OkCancel) {
        set = QMessageBox::Ok | QMessageBox::Cancel;
    }
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), set, parent_);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    switch (box.exec()) {
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Ok: return PromptAnswer::Ok;
    default: return PromptAnswer::Cancel;
    }
}

std::string QtPrompter::askSaveFile(const std::string& caption, const std::string& suggestion,
                                    const std::string& filter) {
    return QFileDialog::getSaveFileName(parent_, QString::fromStdString(caption), QString::fromStdString(suggestion),
                                        QString::fromStdString(filter))
        .toStdString();
}

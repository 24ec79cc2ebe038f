/*
 * Puts the configurator's questions to the user as modal Qt dialogs and returns once they are
 * answered. The message-box calls all end in Show, which chooses buttons and icon from
 * PromptButtons and turns the pressed button back into a PromptAnswer. ButtonOf maps the opposite
 * way, for the default button. The file and text dialogs are built on their own and share only
 * parent_ with the rest.
 */
#include "configurator/QtPrompter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {
// Qt's own labels carry mnemonics and vary by style; these read as the rest
// of the window does, and tests find the buttons by name.
void LabelToAllButtons(QMessageBox& box)
{
    // The box must have been built with both buttons, since button() returns null for one it
    // lacks.
    box.button(QMessageBox::YesToAll)->setText(QStringLiteral("Yes to all"));
    box.button(QMessageBox::YesToAll)->setObjectName(QStringLiteral("YesToAll"));
    box.button(QMessageBox::NoToAll)->setText(QStringLiteral("No to all"));
    box.button(QMessageBox::NoToAll)->setObjectName(QStringLiteral("NoToAll"));
}
}  // namespace

PromptAnswer QtPrompter::ask(const std::string& text, const std::string& caption, PromptButtons buttons)
{
    return ask(text, caption, buttons, {});
}

PromptAnswer QtPrompter::ask(const std::string& text, const std::string& caption, PromptButtons buttons,
                             const std::string& details)
{
    // Without a safe answer, the choice of default button is left to Qt.
    return Show(text, caption, buttons, details, std::nullopt);
}

PromptAnswer QtPrompter::askSafely(const std::string& text, const std::string& caption, PromptButtons buttons,
                                   const std::string& details, PromptAnswer safe)
{
    return Show(text, caption, buttons, details, safe);
}

namespace {
// Has no default label, so a compiler can warn when a new PromptAnswer is not mapped. NoButton
// matches no button of a box, and Show then sets no default.
QMessageBox::StandardButton ButtonOf(PromptAnswer answer)
{
    switch (answer) {
    case PromptAnswer::Ok: return QMessageBox::Ok;
    case PromptAnswer::Cancel: return QMessageBox::Cancel;
    case PromptAnswer::Yes: return QMessageBox::Yes;
    case PromptAnswer::No: return QMessageBox::No;
    case PromptAnswer::YesToAll: return QMessageBox::YesToAll;
    case PromptAnswer::NoToAll: return QMessageBox::NoToAll;
    }
    return QMessageBox::NoButton;
}
}  // namespace

PromptAnswer QtPrompter::Show(const std::string& text, const std::string& caption, PromptButtons buttons,
                              const std::string& details, std::optional<PromptAnswer> safe)
{
    // These starting values serve PromptButtons::Ok; OkCancel changes the buttons but keeps the
    // warning icon.
    QMessageBox::StandardButtons set = QMessageBox::Ok;
    QMessageBox::Icon icon = QMessageBox::Warning;
    if (buttons == PromptButtons::YesNo) {
        set = QMessageBox::Yes | QMessageBox::No;
        icon = QMessageBox::Question;
    } else if (buttons == PromptButtons::OkCancel) {
        set = QMessageBox::Ok | QMessageBox::Cancel;
    } else if (buttons == PromptButtons::YesNoToAll) {
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll;
        icon = QMessageBox::Question;
    }
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), set, parent_);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (buttons == PromptButtons::YesNoToAll)
        LabelToAllButtons(box);
    if (!details.empty())
        box.setInformativeText(QString::fromStdString(details));
    // A safe answer the box does not offer is ignored: No with OkCancel leaves Qt's own default in
    // place.
    if (safe && box.button(ButtonOf(*safe)))
        box.setDefaultButton(ButtonOf(*safe));
    // exec runs its own event loop, so timers and other events are still handled while the box is
    // open. With Ok alone, Escape also gives Ok, because Qt makes a single button the escape
    // button.
    switch (box.exec()) {
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::YesToAll: return PromptAnswer::YesToAll;
    case QMessageBox::NoToAll: return PromptAnswer::NoToAll;
    case QMessageBox::Ok: return PromptAnswer::Ok;
    // Covers the Cancel button and every result not listed above, even for a box that has no
    // Cancel.
    default: return PromptAnswer::Cancel;
    }
}

std::string QtPrompter::askSaveFile(const std::string& caption, const std::string& suggestion,
                                    const std::string& filter)
{
    // Qt returns a null string on cancel, which becomes the empty path the Prompter interface
    // promises.
    return QFileDialog::getSaveFileName(parent_, QString::fromStdString(caption), QString::fromStdString(suggestion),
                                        QString::fromStdString(filter))
        .toStdString();
}

// The labels set the number and order of the fields and of the results. With three labels and one
// value, the last two fields start empty; values beyond the labels are dropped.
std::optional<std::vector<std::string>> QtPrompter::askTexts(const std::string& caption,
                                                             const std::vector<std::string>& labels,
                                                             const std::vector<std::string>& values)
{
    QDialog dialog(parent_);
    dialog.setObjectName("TextsDialog");
    dialog.setWindowTitle(QString::fromStdString(caption));
    // The layout, fields and buttons belong to the dialog and are deleted with it, so the pointers
    // in edits hold only until this method returns.
    auto* form = new QFormLayout(&dialog);
    std::vector<QLineEdit*> edits;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto* edit = new QLineEdit(QString::fromStdString(i < values.size() ? values[i] : std::string()), &dialog);
        edit->setMinimumWidth(320);
        form->addRow(QString::fromStdString(labels[i]), edit);
        edits.push_back(edit);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // The button box only emits signals; without these connections OK and Cancel would not close
    // the dialog.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // Escape and closing the window count as cancelled too.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::string> edited;
    // Blanks at both ends are cut, so an untouched value can come back shorter and one of blanks
    // alone comes back empty.
    for (QLineEdit* edit : edits)
        edited.push_back(edit->text().trimmed().toStdString());
    return edited;
}

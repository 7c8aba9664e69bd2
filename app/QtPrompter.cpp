/*
 * Puts questions and notices to the operator in modal boxes and turns the button pressed into an
 * answer the caller can branch on; a second class wraps the folder dialog and returns a path in
 * the platform's spelling.
 */
#include "QtPrompter.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace billscan {

MessageAnswer QtPrompter::show(const Message& m)
{
    QMessageBox box(owner_);
    box.setWindowTitle(m.title);
    // A carriage return separates the lines of a message.
    QString text = m.text;
    text.replace(u'\r', u'\n');
    box.setText(text);
    box.setIcon(m.icon == MessageIcon::Information ? QMessageBox::Information
                : m.icon == MessageIcon::Warning   ? QMessageBox::Warning
                : m.icon == MessageIcon::Critical  ? QMessageBox::Critical
                                                   : QMessageBox::NoIcon);
    if (m.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter answers yes: the renumbering loop is run from the keyboard.
        box.setDefaultButton(QMessageBox::Yes);
        // Anything but the Yes button counts as No, so closing the box with Escape never confirms.
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageAnswer::Ok;
}

QString QtFolderPicker::pick(QWidget* owner, const QString& title, const QString& start)
{
    const QString dir = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    // A cancelled dialog gives an empty path, handed on as a null string.
    return dir.isEmpty() ? QString() : QDir::toNativeSeparators(dir);
}

} // namespace billscan

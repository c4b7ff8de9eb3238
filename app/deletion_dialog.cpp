/*
 * Lets a worker thread ask a yes-or-no question and sleep until the main thread has the answer.
 * confirmDeletion() records a Question, queues ask() on this object's thread and waits on
 * answered_; the dialog's finished signal leads to answer(), which wakes it. mutex_ guards
 * shutDown_, open_ and the fields of each Question. confirmDeletion() must not be called on this
 * object's own thread, as it would block the event loop that has to run ask().
 */
#include "app/deletion_dialog.h"

#include <filesystem>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace kestrum {

DeletionDialog::DeletionDialog(QObject* parent) : QObject(parent) {}

DeletionDialog::~DeletionDialog() { shutDown(); }

QString DeletionDialog::title(const std::vector<LibraryAsset>& assets) {
    const auto count = assets.size();
    return QStringLiteral("Move %1 uploaded item%2 from Pictures and Videos to the Trash?")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString DeletionDialog::details(const std::vector<LibraryAsset>& assets) {
    QStringList names;
    for (const auto& asset : assets) {
        names << QString::fromStdString(std::filesystem::path(asset.identifier).filename().string());
        // 12 items give ten names and "and 2 more"; exactly 10 give ten names and no such line.
        if (names.size() == 10 && assets.size() > 10) {
            names << QStringLiteral("and %1 more").arg(assets.size() - 10);
            break;
        }
    }
    return QStringLiteral("They are in Kestrum now. You can restore them from the Trash.\n\n") +
           names.join(QLatin1Char('\n'));
}

bool DeletionDialog::confirmDeletion(const std::vector<LibraryAsset>& assets) {
    if (assets.empty()) return false;
    // Shared by the waiting thread, the queued call and the dialog, so it lives until the last of
    // them lets go.
    auto question = std::make_shared<Question>();
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return false;
        open_.push_back(question);
    }
    QMetaObject::invokeMethod(this, [this, question, assets] { ask(question, assets); }, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // One condition serves all waiting questions, so each wake-up checks its own; an answer given
    // before the wait began is seen too.
    answered_.wait(lock, [&] { return question->answered; });
    return question->yes;
}

void DeletionDialog::ask(std::shared_ptr<Question> question, std::vector<LibraryAsset> assets) {
    {
        std::lock_guard lock(mutex_);
        // shutDown() may have answered while this call was still queued; no dialog is shown then.
        if (question->answered) return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Kestrum Uploader"), title(assets),
                                QMessageBox::NoButton);
    box->setInformativeText(details(assets));
    auto* move = box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Keep"), QMessageBox::RejectRole);
    box->setDefaultButton(qobject_cast<QPushButton*>(box->buttons().constLast()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Only a click on the move button is a yes; Escape or closing the window is not.
    connect(box, &QMessageBox::finished, this, [this, box, move, question] { answer(question, box->clickedButton() == move); });
    // The box has no parent, so this connection deletes it if this object goes first.
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
    box->raise();
    box->activateWindow();
    emit dialogShown(box);
}

void DeletionDialog::answer(const std::shared_ptr<Question>& question, bool yes) {
    std::lock_guard lock(mutex_);
    // The first answer stands: a dialog that finishes after shutDown() changes nothing.
    if (question->answered) return;
    question->answered = true;
    question->yes = yes;
    std::erase(open_, question);
    answered_.notify_all();
}

void DeletionDialog::shutDown() {
    std::lock_guard lock(mutex_);
    // Set under the same lock that confirmDeletion() holds to test it, so a question is either in
    // open_ by now or refused.
    shutDown_ = true;
    for (const auto& question : open_) question->answered = true;  // a no
    open_.clear();
    answered_.notify_all();
}

}  // namespace kestrum

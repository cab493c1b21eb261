/*
 * Scripted send dialogs that record every confirmation, target question, preview and progress text
 * they receive, and answer with fields the test sets beforehand, plus helpers that write
 * deterministic JPEG-looking photo files into a temporary folder. A test sets confirm, target or
 * previewConfirm before running the send and reads the recorded vectors afterwards; onConfirm and
 * lastProgress let it act in the middle of a send.
 */
#pragma once
// Fakes for the send tests: scripted send dialogs that record what they were
// shown, and small photo files of each kind.
#include "send/logic/send_to_live.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>

namespace ostrel::test {

class FakeSendDialogs : public SendToLiveDialogs
{
public:
    // The answer confirmLockedTarget gives; false declines the send.
    bool confirm = true;
    // The answer askSendTarget gives; an empty optional reads as a cancelled question.
    std::optional<QString> target;
    bool previewConfirm = true;
    std::vector<SendConfirmation> confirmations;
    std::vector<SendTargetQuestion> questions;
    std::vector<SendPreview> previews;
    QStringList progressTexts;
    int opened = 0;
    int closed = 0;
    // Runs after the confirmation is recorded and before it is answered, so a test can change the
    // database between the pre-check listing and the first write.
    std::function<void()> onConfirm;
    // Kept so a test can call requestCancel on the running send.
    std::shared_ptr<SendProgress> lastProgress; // the progress shown last

    // Records the text the progress opens with, then every later change of it.
    void openProgress(std::shared_ptr<SendProgress> progress) override
    {
        ++opened;
        lastProgress = progress;
        progressTexts << progress->text();
        QObject::connect(progress.get(), &SendProgress::textChanged,
                         [this](const QString &text) { progressTexts << text; });
    }
    void closeProgress() override { ++closed; }
    QCoro::Task<bool> confirmLockedTarget(SendConfirmation c) override
    {
        confirmations.push_back(c);
        if (onConfirm)
            onConfirm();
        co_return confirm;
    }
    QCoro::Task<std::optional<QString>> askSendTarget(SendTargetQuestion q) override
    {
        questions.push_back(q);
        co_return std::optional<QString>(target);
    }
    QCoro::Task<bool> showSendPreview(SendPreview p) override
    {
        previews.push_back(p);
        co_return previewConfirm;
    }
};

// JPEG-looking bytes of `size` (a JPEG start, then pseudo-random bytes).
inline QByteArray jpegBytes(qsizetype size, quint32 seed = 1)
{
    // The same size and seed always give the same bytes, so a photo can be compared with what was
    // stored.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(gen.generate() & 0xFF);
    // Sizes below four keep only the first bytes of the head.
    const char head[] = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 4 && i < size; ++i)
        bytes[i] = head[i];
    return bytes;
}

// Creates missing parent folders first, and returns the full path even when the bytes are empty.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace ostrel::test

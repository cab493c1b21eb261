/*
 * Each fake records what the panel asked of it and can be kept pending by its WatchedFlag, so a
 * test can act while a dialog is still open. The pin and writeFile builders give pins with fixed
 * defaults and real files on disk for the attachment tests.
 */
#pragma once
// Fakes of the panel's outside effects and small builders of pins.
#include "pins/views/pin_panel_services.h"
#include "pins/views/selected_asset_panel.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QFile>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <stdexcept>

namespace ostrel::test {

class FakeFileDialog : public AttachmentFileDialog
{
public:
    std::optional<QStringList> answer;
    bool fail = false;
    ostrel::test::WatchedFlag hold; // the dialog stays open while set
    QList<bool> imagesOnlyAsked;
    // imagesOnly is recorded before the wait, so the call shows up in imagesOnlyAsked even while
    // the dialog is held. fail throws only after the hold lifts.
    QCoro::Task<std::optional<QStringList>> pickFiles(QWidget *, bool imagesOnly) override
    {
        imagesOnlyAsked << imagesOnly;
        co_await hold.until(false);
        if (fail)
            throw std::runtime_error("dialog unavailable");
        co_return answer;
    }
};

class FakePanelDialogs : public PinPanelDialogs
{
public:
    bool answer = true;
    ostrel::test::WatchedFlag hold; // the confirmation stays open while set
    QStringList asked;
    QCoro::Task<bool> confirmRemoveAttachment(QWidget *, const QString &displayName) override
    {
        asked << displayName;
        co_await hold.until(false);
        co_return answer;
    }
};

// The name is built from the id, so pin("p1") is named "Valve p1". edit runs last, so a test's
// changes override every default.
inline WorkspaceAsset pin(const QString &id, const std::function<void(WorkspaceAsset::Fields &)> &edit = {})
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = QStringLiteral("Valve ") + id;
    f.type = QStringLiteral("Hydrant");
    f.lat = -33.92;
    f.lng = 18.42;
    if (edit)
        edit(f);
    return WorkspaceAsset(f);
}

// A failed open is ignored and the path is returned anyway, which leaves that file missing.
inline QString writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

} // namespace ostrel::test

/*
 * Keeps this user's program to one running instance. CheckPreviousInstance creates the
 * SingleInstance object, sends this start's request and records whether this process got the lock.
 * The callbacks it installs read the handlers at each request, so SetLaterStartHandler and
 * SetShownHandler may be called later. A later start that arrives before any handler is set is
 * held until one is.
 */
#include "MultipleInstance.h"
#include "platform/SingleInstance.h"
#include <QApplication>
#include <QWidget>
#include <memory>

namespace {
// Lives from CheckPreviousInstance until FinalizeMultipleInstance; the callbacks on it use the
// globals below.
std::unique_ptr<SingleInstance> gInstance;
bool gFirstInstance = false;
std::function<void()> gLaterStart;
std::function<void(const QString&, bool)> gShown;
// A later start that came while this one was still starting, before it could answer.
bool gLaterStartPending = false;
} // namespace

void BringApplicationToFront()
{
    // The open modal window is preferred over the active one. A hidden or disabled window is left
    // as it is, and nothing happens when neither exists.
    QWidget* w = QApplication::activeModalWidget();
    if (!w)
        w = QApplication::activeWindow();
    if (w && w->isVisible() && w->isEnabled()) {
        // Only out of the task bar: a maximised window stays maximised.
        if (w->isMinimized())
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->raise();
        w->activateWindow();
    }
}

void CheckPreviousInstance(bool fileRun)
{
    gInstance = std::make_unique<SingleInstance>(MultipleInstanceName);
    gInstance->setOnActivate([](SingleInstance::Request request) {
        if (request == SingleInstance::Request::Start && gLaterStart) {
            gLaterStart();
            return;
        }
        // Reached for a Start only while no handler is set: it is remembered for
        // SetLaterStartHandler, and meanwhile the window in front is raised as for any other
        // request.
        gLaterStartPending = request == SingleInstance::Request::Start;
        BringApplicationToFront();
    });
    gInstance->setOnShown([](const QString& path, bool tiled) {
        if (gShown)
            gShown(path, tiled);
    });
    // A "-file" run sends ComeForward, so the running instance never runs its later-start handler
    // for it.
    gFirstInstance = gInstance->acquire(fileRun ? SingleInstance::Request::ComeForward : SingleInstance::Request::Start);
}

void SetLaterStartHandler(std::function<void()> handler)
{
    gLaterStart = std::move(handler);
    // Answers at once a start that came before any handler was set, then forgets it.
    if (gLaterStart && gLaterStartPending) {
        gLaterStartPending = false;
        gLaterStart();
    }
}

void TellRunningInstanceShown(const QString& path, bool tiled)
{
    // Only a process that did not get the lock has a running instance to tell.
    if (gInstance && !gFirstInstance)
        gInstance->tellShown(path, tiled);
}

void SetShownHandler(std::function<void(const QString& path, bool tiled)> handler)
{
    gShown = std::move(handler);
}

bool IsFirstInstance() { return gFirstInstance; }
void SetFirstInstance(bool value) { gFirstInstance = value; }

void FinalizeMultipleInstance()
{
    gInstance.reset();
}

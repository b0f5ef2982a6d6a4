#include "MultipleInstance.h"
#include "platform/SingleInstance.h"
#include <QApplication>
#include <QWidget>
#include <memory>

namespace {
std::unique_ptr<SingleInstance> gInstance;
bool gFirstInstance = false;
} // namespace

void BringApplicationToFront()
{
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

void CheckPreviousInstance()
{
    gInstance = std::make_unique<SingleInstance>(MultipleInstanceName);
    gInstance->setOnActivate(BringApplicationToFront);
    gFirstInstance = gInstance->acquire();
}

bool IsFirstInstance() { return gFirstInstance; }
void SetFirstInstance(bool value) { gFirstInstance = value; }

void FinalizeMultipleInstance()
{
    gInstance.reset();
}

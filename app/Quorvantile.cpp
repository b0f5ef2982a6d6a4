// The program: single instance, command line, main window, message loop.
#include "app/CommandLine.h"
#include "app/MainWin.h"
#include "app/MultipleInstance.h"
#include "vocabulary/SharedConstants.h"
#include "gif/GIFImage.h"
#include "platform/DesktopNotification.h"
#include "platform/ExceptionGuard.h"
#include "platform/Signals.h"
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Without a graphical session Qt would abort while starting: say why instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "quorvantile: no graphical session to run in (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 1;
    }
    QuorvApplication app(argc, argv);
    SetUpApplication();
    registerGifFormat();

    const TCommandLine cl = ParseCommandLine(QApplication::arguments().mid(1));
    CheckPreviousInstance(cl.HasFile);
    int rc = 0;
    if (cl.HasFile) {
        if (cl.Path.isEmpty() || !QFileInfo(cl.Path).isFile()) {
            // Ends at once without a message, as designed; the status still says it failed.
            rc = 2;
        } else {
            // No windows on this path: every error is reported on standard error.
            TMainWindow mainWindow(false);
            mainWindow.Settings->SetDisplay(static_cast<std::uint8_t>(cl.Display));
            try {
                mainWindow.ShowFileAsWallpaper(cl.Path);
                // The running program takes it as its current picture.
                TellRunningInstanceShown(QFileInfo(cl.Path).absoluteFilePath(), mainWindow.CurrentTiled);
            } catch (...) {
                const auto e = CurrentExceptionAsOurs();
                TDBusNotifier notifier;
                ReportFileRunFailure(cl.Path, e->className(), e->message(), notifier);
                rc = 1;
            }
            SetFirstInstance(false);
        }
    } else if (IsFirstInstance()) {
        QuitOnTerminationSignals();
        TMainWindow mainWindow;
        // Inside the loop, so that a signal that ends the program while a first-run window is up ends it.
        QTimer::singleShot(0, &mainWindow, [&] { guarded([&] { mainWindow.Startup(); }); });
        rc = app.exec();
    }
    FinalizeMultipleInstance();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A "-file" run has written and handed over everything by now. Taking the toolkit down
    // would load the font configuration only to drop it again (some 10 ms); sanitizer builds
    // go the long way, so that their checks at exit still run.
    if (cl.HasFile) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
#endif
    return rc;
}

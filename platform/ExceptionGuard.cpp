/*
 * Keeps the one exception handler in a function-local static and turns whatever exception is in
 * flight into a copy derived from Exception that keeps the thrown class name.
 * HandleCurrentException passes that copy to the handler, or prints "ClassName: message" on
 * standard error when no handler is set or the handler itself throws. The application's notify
 * wraps every event delivery the same way and reports the event as not handled.
 */
#include "ExceptionGuard.h"
#include <cstdio>
#include <new>

namespace {
ExceptionHandler& handlerSlot()
{
    // Built on the first call, so its construction order against other statics does not matter.
    static ExceptionHandler h;
    return h;
}

// A copy that keeps the class name of whatever was thrown.
class CapturedException : public Exception {
public:
    CapturedException(const Exception& e) : Exception(e.message()), fName(e.className()) { setFileName(e.fileName()); }
    CapturedException(const QString& msg, const char* name) : Exception(msg), fName(name) {}
    const char* className() const override { return fName.constData(); }
private:
    QByteArray fName;
};
} // namespace

void SetExceptionHandler(ExceptionHandler handler)
{
    handlerSlot() = std::move(handler);
}

std::unique_ptr<Exception> CurrentExceptionAsOurs()
{
    try {
        // Rethrows the exception in flight so the handlers below can sort it by type; with no
        // exception in flight the language calls std::terminate.
        throw;
    } catch (const Exception& e) {
        return std::make_unique<CapturedException>(e);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is given the name EOutOfMemory, so code that compares class names treats
        // it like the program's own out-of-memory error.
        return std::make_unique<CapturedException>(QStringLiteral("Out of memory"), "EOutOfMemory");
    } catch (const std::exception& e) {
        return std::make_unique<CapturedException>(QString::fromUtf8(e.what()), "Exception");
    } catch (...) {
        return std::make_unique<CapturedException>(QStringLiteral("Unknown error"), "Exception");
    }
}

void HandleCurrentException()
{
    const std::unique_ptr<Exception> e = CurrentExceptionAsOurs();
    ExceptionHandler& h = handlerSlot();
    if (h) {
        try {
            h(*e);
            return;
        } catch (...) {
            // The handler itself failed: fall through to standard error.
        }
    }
    std::fprintf(stderr, "%s: %s\n", e->className(), qUtf8Printable(e->message()));
}

QuorvApplication::QuorvApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool QuorvApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}

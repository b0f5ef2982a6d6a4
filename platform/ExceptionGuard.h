#pragma once
// No exception may cross Qt's event loop: event delivery and code outside it
// catch here and hand the exception to the one handler (the main window's).
#include "Exceptions.h"
#include <QApplication>
#include <functional>
#include <memory>

using ExceptionHandler = std::function<void(const Exception&)>;

// Installs the handler that receives every uncaught exception; an empty one reports on standard error.
void SetExceptionHandler(ExceptionHandler handler);

// Hands the exception in flight (call from a catch block) to the handler.
void HandleCurrentException();

// Runs fn; any exception it throws goes to the handler. Returns false when one did.
template <class F>
bool guarded(F&& fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}

// Turns the exception in flight into our own class (a foreign one keeps its message).
std::unique_ptr<Exception> CurrentExceptionAsOurs();

class QuorvApplication : public QApplication {
public:
    QuorvApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

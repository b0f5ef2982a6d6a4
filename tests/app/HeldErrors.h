#pragma once
// Keeps each exception window the program shows up until the test closes it, as a click on it
// does: a test's checks may take longer than its count-down.
#include "app/dialogs/ExceptionFrm.h"
#include <QApplication>
#include <QEvent>
#include <QTimer>

// No Q_OBJECT: it adds no signals, and headers of the tests are not run through moc.
class HeldErrors : public QObject {
public:
    HeldErrors() { qApp->installEventFilter(this); }
    ~HeldErrors() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // After its own showing, which starts the count-down.
        if (auto* form = qobject_cast<TExceptionForm*>(watched); form && event->type() == QEvent::Show)
            QTimer::singleShot(0, form, [form] { form->FormClick(); });
        return false;
    }
};

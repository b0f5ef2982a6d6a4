#pragma once
// Acts on a modal window of class W once it is up (a modal window runs its own loop, so
// the test speaks to it from a timer). Ran() tells whether it ever showed.
#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>

template <class W>
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(W*)> action)
        : fAction(std::move(action))
    {
        fTimer.setInterval(10);
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
            if (!w || !w->isVisible())
                return;
            fTimer.stop();
            fRan = true;
            fAction(w);
        });
        fTimer.start();
    }
    bool Ran() const { return fRan; }

private:
    std::function<void(W*)> fAction;
    QTimer fTimer;
    bool fRan = false;
};

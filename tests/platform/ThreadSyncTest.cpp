// Blocking calls from worker threads into the GUI thread.
#include "platform/ExceptionGuard.h"
#include "platform/ThreadSync.h"
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

class HandlerScope {
public:
    HandlerScope()
    {
        SetExceptionHandler([this](const Exception& e) { messages << e.message(); });
    }
    ~HandlerScope() { SetExceptionHandler({}); }
    QStringList messages;
};

enum class TDelivery { EventLoop, WaitForThread };

class SynchronizeThatThrows : public ::testing::TestWithParam<TDelivery> {};

} // namespace

// The worker is released and goes on; the error reaches the handler in the GUI thread.
TEST_P(SynchronizeThatThrows, ReachesTheHandlerAndReleasesTheWorker)
{
    HandlerScope handler;
    std::atomic<bool> secondRan{false};
    std::atomic<bool> handlerThreadWasGui{false};
    QThread* worker = QThread::create([&] {
        Synchronize([&] {
            handlerThreadWasGui = QThread::currentThread() == QCoreApplication::instance()->thread();
            throw EConvertError("the call failed");
        });
        Synchronize([&] { secondRan = true; });
    });
    worker->start();
    if (GetParam() == TDelivery::EventLoop)
        EXPECT_TRUE(QTest::qWaitFor([&] { return worker->isFinished(); }, 30000)) << "the worker stayed blocked";
    else
        WaitForThreadDelivering(worker); // no event loop runs: the wait itself runs the calls
    EXPECT_TRUE(worker->wait(30000));
    delete worker;
    EXPECT_EQ(handler.messages, QStringList{"the call failed"});
    EXPECT_TRUE(handlerThreadWasGui);
    EXPECT_TRUE(secondRan);
    EXPECT_FALSE(HasPendingSynchronize());
}

INSTANTIATE_TEST_SUITE_P(All, SynchronizeThatThrows, ::testing::Values(TDelivery::EventLoop, TDelivery::WaitForThread),
                         [](const ::testing::TestParamInfo<TDelivery>& i) {
                             return i.param == TDelivery::EventLoop ? "EventLoop" : "WaitForThread";
                         });

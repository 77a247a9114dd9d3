#pragma once
// A notification handed to another thread (a dialer, a worker) that stops reaching its owner once
// the owner is gone: the owner detaches it before it goes, which waits for a call in progress.
//
// Threads: Notify's function may be called on any thread; Detach on the owner's.

#include <QMutex>

#include <functional>
#include <memory>

class TDetachableNotify
{
public:
    explicit TDetachableNotify(std::function<void()> target) : state_(std::make_shared<TState>())
    {
        state_->Target = std::move(target);
    }
    ~TDetachableNotify() { Detach(); }
    TDetachableNotify(const TDetachableNotify&) = delete;
    TDetachableNotify& operator=(const TDetachableNotify&) = delete;

    // The function to hand out: it calls the target while the owner is there, else nothing.
    std::function<void()> Notify() const
    {
        return [state = state_] {
            QMutexLocker lock(&state->Lock);
            if (state->Target)
                state->Target();
        };
    }
    void Detach()
    {
        QMutexLocker lock(&state_->Lock);
        state_->Target = nullptr;
    }

private:
    struct TState {
        QMutex Lock;
        std::function<void()> Target;
    };
    std::shared_ptr<TState> state_;
};

#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace celdomo {

// One message of a thread's queue: a number, two words, and an optional payload that
// travels with it (so a handler never reads settings the sender may be rewriting).
struct TMessage {
    uint32_t Msg = 0;
    uint64_t WParam = 0;
    uint64_t LParam = 0;
    std::shared_ptr<const void> Payload;
};

// A thread message queue in the manner of the classic thread queues: messages are kept in
// the order they were posted; the owning thread takes them one at a time and may ask whether
// another message of a given number is still waiting, so a handler can leave a burst to its
// last message.
//
// Threading: Post may be called from any thread. Get, PeekMessage, WaitMessage and
// HasMessage are meant for the owning thread but are safe from any. FLock guards FQueue.
class TMessageQueue {
public:
    TMessageQueue() = default;
    TMessageQueue(const TMessageQueue&) = delete;
    TMessageQueue& operator=(const TMessageQueue&) = delete;

    void Post(uint32_t Msg, uint64_t WParam = 0, uint64_t LParam = 0,
              std::shared_ptr<const void> Payload = nullptr);
    // Takes the oldest message; false when the queue is empty.
    bool PeekMessage(TMessage& Message);
    // Waits without limit for a message and takes it.
    TMessage Get();
    // Waits until a message is waiting (it stays queued); false after TimeoutMs
    // (a negative TimeoutMs waits without limit).
    bool WaitMessage(int TimeoutMs = -1);
    // True when a message numbered Msg is waiting.
    bool HasMessage(uint32_t Msg) const;
    size_t Count() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<TMessage> FQueue;  // guarded by FLock
};

// The two 32-bit words a Double travels in: low half in WParam, high half in LParam.
void SplitDouble(double Value, uint64_t& WParam, uint64_t& LParam);
double JoinDouble(uint64_t WParam, uint64_t LParam);

}  // namespace celdomo

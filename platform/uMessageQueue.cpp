/*
 * Queues messages in a deque under one mutex: Post appends and signals, and the takers move the
 * oldest one out, either at once (PeekMessage) or after sleeping until there is one (Get).
 * WaitMessage sleeps the same way but leaves the message queued, so a taking call has to follow
 * it. Doubles cross the queue as the two words made by SplitDouble and rejoined by JoinDouble.
 */
#include "platform/uMessageQueue.h"

#include <algorithm>
#include <bit>
#include <chrono>

namespace celdomo {

void TMessageQueue::Post(uint32_t Msg, uint64_t WParam, uint64_t LParam,
                         std::shared_ptr<const void> Payload) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQueue.push_back(TMessage{Msg, WParam, LParam, std::move(Payload)});
    }
    FArrived.notify_one();
}

bool TMessageQueue::PeekMessage(TMessage& Message) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FQueue.empty()) return false;
    Message = std::move(FQueue.front());
    FQueue.pop_front();
    return true;
}

TMessage TMessageQueue::Get() {
    std::unique_lock<std::mutex> lock(FLock);
    FArrived.wait(lock, [&] { return !FQueue.empty(); });
    TMessage message = std::move(FQueue.front());
    FQueue.pop_front();
    return message;
}

bool TMessageQueue::WaitMessage(int TimeoutMs) {
    std::unique_lock<std::mutex> lock(FLock);
    if (TimeoutMs < 0) {
        FArrived.wait(lock, [&] { return !FQueue.empty(); });
        return true;
    }
    return FArrived.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                             [&] { return !FQueue.empty(); });
}

// A message being handled has already left the queue, so it does not count as waiting here.
bool TMessageQueue::HasMessage(uint32_t Msg) const {
    std::lock_guard<std::mutex> guard(FLock);
    return std::any_of(FQueue.begin(), FQueue.end(),
                       [&](const TMessage& m) { return m.Msg == Msg; });
}

size_t TMessageQueue::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FQueue.size();
}

// 1.0 has the bits 0x3FF0000000000000, so WParam becomes 0 and LParam 0x3FF00000.
void SplitDouble(double Value, uint64_t& WParam, uint64_t& LParam) {
    const uint64_t bits = std::bit_cast<uint64_t>(Value);
    WParam = bits & 0xFFFFFFFFu;
    LParam = bits >> 32;
}

double JoinDouble(uint64_t WParam, uint64_t LParam) {
    return std::bit_cast<double>((WParam & 0xFFFFFFFFu) | ((LParam & 0xFFFFFFFFu) << 32));
}

}  // namespace celdomo

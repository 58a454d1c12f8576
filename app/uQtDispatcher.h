#pragma once
#include <QObject>
#include <memory>

#include "platform/uDispatcher.h"

namespace celdomo {

// The window thread's dispatcher: work posted from the engine threads runs from the Qt event
// loop. Create it on the window thread before the player and the ring maker, which remember
// the dispatcher current at their creation.
// Threading: Wake may be called from any thread; the queued call runs on the owner thread.
class TQtDispatcher : public TDispatcher {
public:
    TQtDispatcher();
    ~TQtDispatcher() override;

protected:
    void Wake() override;

private:
    // Lives on the owner thread; queued calls aimed at it die with it.
    std::unique_ptr<QObject> FContext;
};

}  // namespace celdomo

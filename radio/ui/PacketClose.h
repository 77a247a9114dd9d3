#pragma once
// The close of a packet window: its question, then the close steps, never entered twice.

#include <QByteArray>

#include <functional>

class QCloseEvent;
class QWidget;

struct TPacketCloseState {
    bool Querying = false;  // the close question is open
    bool Closing = false;   // the close steps run
    bool Done = false;      // the close steps are done: the next close event is accepted
};

// Handles one close request; true when the window closes now. Otherwise the event is ignored and,
// once the question is answered, the steps run from a timer and close the window when they end.
bool HandlePacketCloseRequest(QWidget* window, QCloseEvent* event, TPacketCloseState& state,
                              const QByteArray& placementName, const std::function<bool(bool ending)>& query,
                              const std::function<bool()>& beginClose, std::function<bool()> step);

template <class Core>
bool HandlePacketClose(QWidget* window, QCloseEvent* event, TPacketCloseState& state, const QByteArray& placementName,
                       Core& core)
{
    return HandlePacketCloseRequest(
        window, event, state, placementName, [&core](bool ending) { return core.FormCloseQuery(ending); },
        [&core] { return core.BeginClose(); }, [&core] { return core.CloseStep(); });
}

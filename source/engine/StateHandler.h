#pragma once
// A group of device states whose entry and per-tick actions live outside the
// core engine (flash programming, preset transfer, settings chain, update flow).
// The engine hands InitState/RunState of a state it does not handle itself to
// the handler registered last of those that claim it.

class StateHandler
{
public:
    virtual ~StateHandler() = default;

    virtual bool HandlesState(int state) const = 0;
    virtual void InitState(int state) = 0;
    virtual void RunState(int state) = 0;
};

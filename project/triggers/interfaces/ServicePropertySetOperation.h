#pragma once

// One undoable change of one property, made by the property's set with the new value
// already in place (or, for device groups, waiting to be applied). The first commit or
// rollback resolves it; later ones do nothing. Destroying an unresolved operation commits
// it, so an operation that is simply dropped makes its change final.
class ServicePropertySetOperation {
public:
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Whether the change leaves the value as it was; asked right after the set.
    virtual bool isNoop() const = 0;
    virtual ~ServicePropertySetOperation() = default;
};

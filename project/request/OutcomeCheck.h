#pragma once

// Asked just before a request gets its final answer (a success or an error). While the store
// cannot tell whether a change it made reached its file, neither the operation's success nor
// its failure is known: the text it gives then goes out as the request's error in their place.
class OutcomeCheck {
public:
    // The error that takes the place of a final answer now, or null.
    virtual const char* unknownOutcome() const = 0;

protected:
    ~OutcomeCheck() = default;
};

/*
 * Keeps the record of one learn operation and the wording for its kind. The handler fills a
 * candidate record, swaps it in as the running one when it starts, matches later requests against
 * its device, and extends its deadline as progress arrives.
 */
#include "service/LearnProcess.h"

#include <algorithm>
#include <array>
#include <utility>

#include "data/device.h"
#include "service/LearnAdapter.h"
#include "thing/Thing.h"
#include "util/KeyedRows.h"

namespace {

struct OperationName {
    Operation operation;
    HL::StringView name;
};

// Row i names operation i; none and cancel have no name.
constexpr auto operationNames = std::to_array<OperationName>({
    {Operation::None, ""},
    {Operation::Cancel, ""},
    {Operation::Add, "added"},
    {Operation::Learn, "learned"},
    {Operation::Unlearn, "unlearned"},
    {Operation::Delete, "deleted"},
    {Operation::ForceDelete, "force deleted"},
});
// The lookup below indexes by value without comparing keys, so rows must stay in enum order.
static_assert(HL::rowsFollowKeys(operationNames, [](const OperationName& row) { return row.operation; },
                                 static_cast<std::size_t>(Operation::count)));

} // namespace

HL::StringView operationName(Operation operation)
{
    // A negative value wraps to a huge index, so the single bound check rejects it too.
    const auto index = static_cast<std::size_t>(operation);
    return index < operationNames.size() ? operationNames[index].name : HL::StringView();
}

VeskProcess::VeskProcess(std::string adapter, std::string topic)
    : adapter(std::move(adapter)), topic(std::move(topic))
{
}

// Members initialise in declaration order: topic reads the adapter member just set, and the
// parameter is moved from last, after its address was read.
VeskProcess::VeskProcess(std::shared_ptr<Thing> thing)
    : adapter(thing ? thing->address().adapter() : std::string()),
      topic(adapterCommandTopic(adapter)),
      thing(std::move(thing))
{
}

bool VeskProcess::setProgress(std::string text)
{
    if (text == progress) return false;
    progress = std::move(text);
    return true;
}

Process::Process(HL::TimeoutClock::TimeSource clock) : timeout(initialTimeoutMs, clock) {}

// Exchanges the whole record, running clock included; a field added to Process but not here would
// stay behind with the wrong operation.
void Process::swap(Process& other)
{
    std::swap(request, other.request);
    std::swap(device, other.device);
    std::swap(operation, other.operation);
    std::swap(timeout, other.timeout);
    std::swap(step, other.step);
    std::swap(addRequest, other.addRequest);
    std::swap(vesk, other.vesk);
}

bool Process::concerns(const Device* other) const
{
    // An expired device locks to null, so it matches a null argument as well.
    return device.lock().get() == other;
}

bool Process::isLocalLearnOf(const Device& other) const
{
    return (operation == Operation::Learn || operation == Operation::Add) && concerns(&other);
}

void Process::extendTimeout()
{
    // The unsigned cast makes a negative step count as past the first.
    const bool pastFirstStep = vesk && static_cast<std::uint64_t>(step) > 1;
    const std::int64_t base = pastFirstStep ? adapterProgressTimeoutMs : initialTimeoutMs;
    const std::int64_t elapsed = std::max<std::int64_t>(timeout.elapsed(), 0);
    // At 200 s a local learn gets 200 + 120 = 320 s; an adapter at step 2 after 400 s would get
    // 1000 s, cut to 900 s.
    timeout.setTimeout(std::min(elapsed + base, longestTimeoutMs));
}

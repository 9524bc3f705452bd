/*
 * Exercises a callable that pairs a pointer with a member function or a free function: its empty
 * states, calls, virtual lookup, base adjustment and copies. The targets are plain structs whose
 * counters and return values show which object a call reached. Two compile-time checks pin its
 * size and its trivial copyability.
 */
#include "util/Function.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

using namespace HL;

namespace {

struct Counter {
    int calls = 0;
    void tick() { ++calls; }
    bool answer(int& seen, std::string text)
    {
        seen = static_cast<int>(text.size());
        return text == "yes";
    }
};

struct Base {
    Function<std::string()> hook;
    // Binds while Base is still being constructed, before the object has become a Final; the later
    // call must still reach Final::name.
    Base() : hook(this, &Base::name) {}
    virtual ~Base() = default;
    virtual std::string name() { return "base"; }
};

struct Final : Base {
    std::string name() override { return "final"; }
};

struct First {
    virtual ~First() = default;
    int first = 1;
};

struct Second {
    int value = 7;
    int read() { return value; }
};

// First comes first and has a vtable pointer and a member, so Second lies at a non-zero offset; a
// call with the unadjusted Both pointer would read the wrong bytes.
struct Both : First, Second {};

int addTo(int* context, int amount) { return *context += amount; }

} // namespace

static_assert(sizeof(Function<void()>) == 4 * sizeof(void*));
static_assert(std::is_trivially_copyable_v<Function<void(int, int)>>);

TEST(Function, EmptyFormsTestFalseAndThrowWhenCalled)
{
    Counter counter;
    int context = 0;
    const Function<void()> empties[] = {
        Function<void()>(),
        Function<void()>(&counter, static_cast<void (Counter::*)()>(nullptr)),
    };
    for (const Function<void()>& empty : empties) {
        EXPECT_FALSE(empty);
        EXPECT_THROW(empty(), std::bad_function_call);
        const Function<void()> copy = empty;
        EXPECT_FALSE(copy);
    }
    // A null context makes the whole callable empty although the function pointer is valid; a call
    // would otherwise have addTo dereference null.
    const Function<int(int)> nullContext(static_cast<int*>(nullptr), &addTo);
    EXPECT_FALSE(nullContext);
    EXPECT_EQ(context, 0);
}

TEST(Function, MemberAndContextFormsCallTheirTarget)
{
    Counter counter;
    Function<void()> tick(&counter, &Counter::tick);
    ASSERT_TRUE(tick);
    tick();
    tick();
    EXPECT_EQ(counter.calls, 2);

    int seen = 0;
    Function<bool(int&, std::string)> answer(&counter, &Counter::answer);
    EXPECT_TRUE(answer(seen, "yes"));
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(answer(seen, "no!!"));
    EXPECT_EQ(seen, 4);

    int total = 10;
    Function<int(int)> add(&total, &addTo);
    EXPECT_EQ(add(5), 15);
    EXPECT_EQ(total, 15);
}

TEST(Function, VirtualMemberIsLookedUpAtTheCall)
{
    Final object;
    EXPECT_EQ(object.hook(), "final");
}

TEST(Function, MemberOfASecondBaseGetsTheAdjustedObject)
{
    Both both;
    both.value = 9;
    Function<int()> read(&both, &Second::read);
    EXPECT_EQ(read(), 9);
}

TEST(Function, CopySurvivesEmptyingTheOriginal)
{
    Counter counter;
    Function<void()> original(&counter, &Counter::tick);
    const Function<void()> copy = original;
    original = Function<void()>();
    EXPECT_FALSE(original);
    copy();
    EXPECT_EQ(counter.calls, 1);
}

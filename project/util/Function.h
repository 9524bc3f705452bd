#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace HL {

template <typename Signature>
class Function;

// A callable of four words that binds an object to one of its member functions, or a
// context pointer to a function that takes it first. It owns nothing and never
// allocates: whoever holds it keeps the object alive while it can be called.
template <typename R, typename... Args>
class Function<R(Args...)> {
public:
    Function() = default;

    // A member function of T, called on object, whose class is T or derives from it. A
    // virtual function is looked up at each call. A null member function gives an empty
    // Function.
    template <typename Object, typename T>
        requires std::is_convertible_v<Object*, T*>
    Function(Object* object, R (T::*method)(Args...))
        : invoker_(&invokeMember<T>), target_(method ? static_cast<T*>(object) : nullptr)
    {
        static_assert(sizeof(method) == sizeof(MethodWords), "a member function pointer is two words");
        MethodWords words;
        std::memcpy(&words, &method, sizeof(method));
        function_ = words.function;
        adjustment_ = words.adjustment;
    }

    // A function that receives the context first. A null context gives an empty Function.
    template <typename U>
    Function(U* context, R (*function)(U*, Args...))
        : invoker_(&invokeTarget<U>), target_(context), function_(reinterpret_cast<std::uintptr_t>(function))
    {
    }

    explicit operator bool() const { return target_ != nullptr; }

    R operator()(Args... args) const
    {
        if (!target_) throw std::bad_function_call();
        return invoker_(*this, args...);
    }

private:
    using Invoker = R (*)(const Function&, Args&...);
    // A member function pointer as the platform's ABI lays it out: address or virtual
    // slot, and the object adjustment.
    struct MethodWords {
        std::uintptr_t function;
        std::uintptr_t adjustment;
    };

    template <typename T>
    static R invokeMember(const Function& self, Args&... args)
    {
        const MethodWords words{self.function_, self.adjustment_};
        R (T::*method)(Args...);
        std::memcpy(&method, &words, sizeof(method));
        // GCC cannot see that a rebuilt pointer to a member of a class without virtual
        // functions never reads a virtual table, and warns about that read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
        return (static_cast<T*>(self.target_)->*method)(std::forward<Args>(args)...);
#pragma GCC diagnostic pop
    }

    template <typename U>
    static R invokeTarget(const Function& self, Args&... args)
    {
        auto function = reinterpret_cast<R (*)(U*, Args...)>(self.function_);
        return function(static_cast<U*>(self.target_), std::forward<Args>(args)...);
    }

    Invoker invoker_ = nullptr;
    void* target_ = nullptr;
    std::uintptr_t function_ = 0;
    std::uintptr_t adjustment_ = 0;
};

} // namespace HL

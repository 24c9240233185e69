// Private: a visitor made of several lambdas, for std::visit over the message variants.
#pragma once

namespace bw::protocol::detail {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Spelled out for compilers without class template argument deduction for aggregates.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace bw::protocol::detail

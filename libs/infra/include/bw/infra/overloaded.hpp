// A visitor made of several lambdas, for std::visit over the variants of messages and captures.
#pragma once

namespace bw::infra {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Spelled out for compilers without class template argument deduction for aggregates.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace bw::infra

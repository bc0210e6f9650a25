#pragma once

namespace dovra::db {

// The lambdas of a std::visit over a pool's engines, one per alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace dovra::db

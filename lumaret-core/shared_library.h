// Libraries opened at their first use instead of at start. A library the
// program links is loaded, relocated and initialised in every process,
// used or not: for TLS, ZIP and Unicode that is megabytes of resident pages
// in each helper, most of which never download, unpack or fold case.
#pragma once

#include <string>

#include "lumaret-core/result.h"

namespace lumaret::core {

class SharedLibrary {
 public:
  // Loads `name` with every symbol resolved now. Never closed: handles and
  // global state inside it live until the process ends. Fails with
  // "loading {name}: {the loader's reason}".
  static Result<SharedLibrary> open(const char* name);

  // Fills `slot` with the function `symbol`; `check` reports the first one
  // missing.
  template <class F>
  SharedLibrary& bind(F& slot, const char* symbol) {
    slot = reinterpret_cast<F>(find(symbol));
    if (!slot && missing_.empty()) missing_ = symbol;
    return *this;
  }

  // Fails with "{name} lacks {symbol}, which this program calls" when a
  // bind found nothing.
  Status check() const;

  // Opens `name` and fills a `Table` with `bind_all(library, table)`; fails
  // as `open` or `check` would.
  template <class Table, class BindAll>
  static Result<Table> load(const char* name, BindAll bind_all) {
    auto library = open(name);
    if (!library) return std::unexpected(std::move(library.error()));
    Table table{};
    bind_all(*library, table);
    if (auto bound = library->check(); !bound) return std::unexpected(std::move(bound.error()));
    return table;
  }

  // The same, once per process: later calls get the first one's table, or
  // its failure.
  template <class Table, class BindAll>
  static Result<const Table*> load_once(const char* name, BindAll bind_all) {
    static const Result<Table> loaded = load<Table>(name, bind_all);
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
  }

 private:
  SharedLibrary(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}
  void* find(const char* symbol) const;

  std::string name_;
  void* handle_;
  std::string missing_;
};

}  // namespace lumaret::core

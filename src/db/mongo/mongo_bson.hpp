/*
 * Ties libbson's manually freed documents and values to C++ scope. BsonPtr is move-only and may be
 * null, while BsonValue holds a value inline and duplicates it on copy.
 */
#pragma once

#include <bson/bson.h>

namespace dovra::db {

// One BSON document, owned. (Not a unique_ptr: bson_t carries an alignment
// attribute that template arguments drop.)
class BsonPtr {
 public:
  BsonPtr() = default;
  explicit BsonPtr(bson_t* doc) : doc_(doc) {}
  BsonPtr(BsonPtr&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
  BsonPtr& operator=(BsonPtr&& other) noexcept {
    // Without this test a self-move would destroy the document and then keep a pointer to it.
    if (this != &other) {
      reset();
      doc_ = other.doc_;
      other.doc_ = nullptr;
    }
    return *this;
  }
  BsonPtr(const BsonPtr&) = delete;
  BsonPtr& operator=(const BsonPtr&) = delete;
  ~BsonPtr() { reset(); }

  bson_t* get() const { return doc_; }
  // Needs a non-null document, so test the pointer first after a move or a failed parse.
  bson_t& operator*() const { return *doc_; }
  bson_t* operator->() const { return doc_; }
  explicit operator bool() const { return doc_ != nullptr; }

 private:
  void reset() {
    if (doc_ != nullptr) bson_destroy(doc_);
    doc_ = nullptr;
  }
  bson_t* doc_ = nullptr;
};

inline BsonPtr new_bson() {
  return BsonPtr(bson_new());
}
inline BsonPtr copy_bson(const bson_t& doc) {
  return BsonPtr(bson_copy(&doc));
}

// One BSON value of any type, owned (a deep copy).
class BsonValue {
 public:
  explicit BsonValue(const bson_value_t& value) { bson_value_copy(&value, &value_); }
  ~BsonValue() { bson_value_destroy(&value_); }
  // Goes through the deep-copying constructor, since a memberwise copy would have both destructors
  // free the same buffer.
  BsonValue(const BsonValue& other) : BsonValue(other.value_) {}
  BsonValue& operator=(const BsonValue&) = delete;

  const bson_value_t& get() const { return value_; }
  bson_type_t type() const { return value_.value_type; }

 private:
  bson_value_t value_{};
};

}  // namespace dovra::db

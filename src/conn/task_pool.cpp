#include "conn/task_pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace corvane::conn {

TaskPool::TaskPool(std::size_t threads)
    : pool_(std::make_unique<boost::asio::thread_pool>(threads)) {}

TaskPool::~TaskPool() { pool_->join(); }

void TaskPool::post(std::function<void()> fn) { boost::asio::post(*pool_, std::move(fn)); }

void TaskPool::stop() { pool_->stop(); }

void TaskPool::join() { pool_->join(); }

}  // namespace corvane::conn

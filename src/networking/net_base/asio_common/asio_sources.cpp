// The parts of asio that are not templates, compiled here once and not in every file that uses it.
#include <asio/impl/src.hpp>
#include <asio/ssl/impl/src.hpp>

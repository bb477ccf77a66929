// Boost.JSON and Boost.URL are built here, once, from their header sources.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>

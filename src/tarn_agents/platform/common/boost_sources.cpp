// Boost.JSON is built here, once, from its header sources; so is Boost.URL
// where its release ships it header-only (see the top CMakeLists.txt).
#include <boost/json/src.hpp>
#ifdef TARN_BOOST_URL_FROM_HEADERS
#include <boost/url/src.hpp>
#endif

#pragma once

namespace dovra::shell {

// Starts GTK. GTK takes the user's locale for every category; numbers are
// then put back to the C form, because the drivers read and write numbers
// through the C library: under a comma locale libbson would read 2.5 as 2 and
// write it as "2,5", and strtod would stop at the point. Texts, dates and
// collation keep the user's locale. False when there is no display.
bool start_toolkit();

}  // namespace dovra::shell

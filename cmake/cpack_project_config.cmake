# SPDX-License-Identifier: MIT
# Read by cpack before it makes each package. The archive writer takes file times from
# SOURCE_DATE_EPOCH: when it is not set, the newest CHANGELOG.md date stands for it, so that
# two builds of one commit give byte-identical packages.
include("${CPACK_KALDREX_SOURCE_DIR}/cmake/source_date_epoch.cmake")
kaldrex_source_date_epoch("${CPACK_KALDREX_SOURCE_DIR}/CHANGELOG.md" epoch)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

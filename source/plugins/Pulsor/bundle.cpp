// SPDX-License-Identifier: MIT
// The bundle is the unit library linked whole; the export list keeps only the
// four functions the host looks up by name.

/* SPDX-License-Identifier: MIT */
/* Marks a bundle function that the host looks up by its plain symbol name. */
#ifndef PLUGIN_INTERFACE_PLUGINEXPORT_H
#define PLUGIN_INTERFACE_PLUGINEXPORT_H

#ifdef __cplusplus
#define PLUGIN_EXTERN_C extern "C"
#else
#define PLUGIN_EXTERN_C
#endif

#define PLUGIN_EXPORT PLUGIN_EXTERN_C __attribute__((visibility("default")))

#endif /* PLUGIN_INTERFACE_PLUGINEXPORT_H */

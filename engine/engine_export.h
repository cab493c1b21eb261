/*
 * Exports the engine's symbols when building it, and imports them otherwise.
 */
#pragma once
#include <QtCore/qglobal.h>
#if defined(OSTREL_ENGINE_BUILD)
#define OSTREL_ENGINE_EXPORT Q_DECL_EXPORT
#else
#define OSTREL_ENGINE_EXPORT Q_DECL_IMPORT
#endif

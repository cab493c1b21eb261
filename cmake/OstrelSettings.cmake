# Build settings: the Firebase options and service addresses. Empty by default
# and never committed with real values; each can be overridden at run time by
# the environment variable of the same name (see common/src/config.cpp).
set(OSTREL_FIREBASE_API_KEY "" CACHE STRING "Firebase web API key")
set(OSTREL_FIREBASE_APP_ID "" CACHE STRING "Firebase app id")
set(OSTREL_FIREBASE_MESSAGING_SENDER_ID "" CACHE STRING "Firebase messaging sender id")
set(OSTREL_FIREBASE_PROJECT_ID "" CACHE STRING "Firebase project id")
set(OSTREL_FIREBASE_AUTH_DOMAIN "" CACHE STRING "Firebase auth domain")
set(OSTREL_FIREBASE_STORAGE_BUCKET "" CACHE STRING "Firebase storage bucket")
set(OSTREL_IDENTITY_BASE_URL "" CACHE STRING "Identity service base address (default: Google's)")
set(OSTREL_SECURE_TOKEN_BASE_URL "" CACHE STRING "Secure token service base address (default: Google's)")
set(OSTREL_FIRESTORE_BASE_URL "" CACHE STRING "Firestore REST base address (default: Google's)")
set(OSTREL_STORAGE_BASE_URL "" CACHE STRING "Cloud storage base address (default: Google's)")
set(OSTREL_WEBSITE_BASE_URL "" CACHE STRING "Maker's web site base address (update manifest, help links)")
set(OSTREL_SATELLITE_TILE_KEY "" CACHE STRING "Optional key of the keyed satellite tile service")

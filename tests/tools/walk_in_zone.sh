#!/bin/sh
# The image walker run with TZ=$MOX_WALK_TZ: check-walk gives every walker
# TZ=UTC, and this puts the zone under test in its place.
TZ=$MOX_WALK_TZ exec "$MOX_WALKER" "$@"

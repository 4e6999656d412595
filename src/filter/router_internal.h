/* Between the router's files only: the stages that the path grammar hands
 * a request to. */
#ifndef TOLVO_FILTER_ROUTER_INTERNAL_H
#define TOLVO_FILTER_ROUTER_INTERNAL_H

#include "filter/filter.h"

/* The discovery documents of a URL ending in "/api/tolvo" (with the
 * configuration reload); writes the answer and returns the DSAPI code. */
DWORD Discovery(FILTER_CONTEXT* context, dsapi_request_context* request, LSXLsiSession* session,
                rest_request_state& state);

#endif

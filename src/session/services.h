/* The session's service: what it needs of the classes higher floors define,
 * for the objects a session keeps and ends with it. Set once by the wiring
 * (filter/wiring.cpp), which checks it complete before anything runs. */
#ifndef TOLVO_SESSION_SERVICES_H
#define TOLVO_SESSION_SERVICES_H

class LSXLsiSession;
class OrvekRTItem;
class OrvekRTChunk;
class OrvekCollection;
struct xml_properties_info;

/* How to reach a live object's own "next" pointer and how to delete it. The
 * item and chunk deleters take the object off the session's list (their
 * destructors do); a collection is taken off by the session before
 * deletion. */
template <class T>
struct live_list_ops {
    T** (*next)(T* object);
    void (*destroy)(T* object);
};

/* "session objects": the live items, chunks and collections, and the
 * renderer's kept render-option block (its contents and the block itself,
 * which the renderer made). */
struct session_objects_service {
    live_list_ops<OrvekRTItem> items;
    live_list_ops<OrvekRTChunk> chunks;
    live_list_ops<OrvekCollection> collections;
    void (*release_render_options)(LSXLsiSession* session, xml_properties_info* block);
};
void SetSessionObjects(const session_objects_service& service);
const session_objects_service& SessionObjects();

#endif

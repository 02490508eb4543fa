/*
 * Creates a field in a given allocator, and destroys one by releasing its splats and then deleting
 * it through its owner; both functions refuse null.
 */
#include "assetdb/gaussian_field.h"

GaussianField* create_gaussian_field(Allocator* owner) {
    if (!owner) return nullptr;
    return allocator_new<GaussianField>(owner, owner);
}

void destroy_gaussian_field(GaussianField* field) {
    if (!field) return;
    field->splats.release();
    allocator_delete(field->owner, field);
}

#pragma once
// Registration functions of kiv_py_sdk. Each takes the module being initialised,
// registers one family (its enumerations, then its classes, then its module
// functions) and runs once per module initialisation, in the order of
// sdk_module_init and register_scene_asset: a later enumeration export replaces a
// module attribute of the same name that an earlier one set.
#include <nanobind/nanobind.h>

void register_math_types(nanobind::module_& m);
void register_material_asset(nanobind::module_& m);
void register_instance_asset(nanobind::module_& m);
void register_camera_profile_asset(nanobind::module_& m);
void register_camera_asset(nanobind::module_& m);
void register_light_asset(nanobind::module_& m);
void register_environment_map_asset(nanobind::module_& m);
void register_animation_asset(nanobind::module_& m);
void register_light_field_asset(nanobind::module_& m);
void register_scene_asset(nanobind::module_& m);

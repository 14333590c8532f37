"""A short tour of a local Session."""

import _kivnative as kiv

session = kiv.Session()
print("capabilities:", session.capabilities())

session.model_create(
    "Person",
    "person_id",
    [
        {"name": "name", "type": "string", "required": True},
        {"name": "age", "type": "int", "required": False},
    ],
)
session.model_create("City", "city_id", [{"name": "name", "type": "string", "required": True}])
session.link_create("LivesIn", "Person", "City", "lives_id", [])

print("models:", [model["name"] for model in session.model_list()])
print("links:", [link["name"] for link in session.link_list()])
print("Person:", session.model_show("Person"))

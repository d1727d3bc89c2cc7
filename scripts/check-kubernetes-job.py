#!/usr/bin/env python3
"""Checks Kubernetes batch/v1 Job manifests offline, without a cluster.

    python3 scripts/check-kubernetes-job.py JOB.yaml...

Every field name, at every level, must be one the Kubernetes API reference
documents for that object (only the objects listed below: a field of another
object is refused as unknown), of the documented type, with the documented
enumerations, and the rules the reference gives between fields must hold.
What only a cluster knows (admission, images, volume claims, quotas, feature
gates) is not checked. Prints one line per manifest; exits 1 on a fault.
"""
import re
import sys

import yaml

# Resource quantities: a decimal number with an optional suffix.
QUANTITY = re.compile(r"^[+-]?(\d+(\.\d*)?|\.\d+)(m|k|M|G|T|P|E|Ki|Mi|Gi|Ti|Pi|Ei|[eE][+-]?\d+)?$")
DNS_LABEL = re.compile(r"^[a-z0-9]([-a-z0-9]*[a-z0-9])?$")

# Field kinds: a type name, ("list", kind), ("map", kind) or an object name.
STR, INT, BOOL = "string", "integer", "boolean"

OBJECTS = {
    "Job": {"apiVersion": STR, "kind": STR, "metadata": "ObjectMeta", "spec": "JobSpec"},
    "ObjectMeta": {"name": STR, "namespace": STR, "generateName": STR,
                   "labels": ("map", STR), "annotations": ("map", STR)},
    "JobSpec": {"activeDeadlineSeconds": INT, "backoffLimit": INT, "backoffLimitPerIndex": INT,
                "completionMode": STR, "completions": INT, "manualSelector": BOOL,
                "maxFailedIndexes": INT, "parallelism": INT, "podFailurePolicy": "PodFailurePolicy",
                "podReplacementPolicy": STR, "suspend": BOOL, "template": "PodTemplateSpec",
                "ttlSecondsAfterFinished": INT, "managedBy": STR},
    "PodFailurePolicy": {"rules": ("list", "PodFailurePolicyRule")},
    "PodFailurePolicyRule": {"action": STR,
                             "onExitCodes": "PodFailurePolicyOnExitCodesRequirement",
                             "onPodConditions": ("list", "PodFailurePolicyOnPodConditionsPattern")},
    "PodFailurePolicyOnExitCodesRequirement": {"containerName": STR, "operator": STR,
                                               "values": ("list", INT)},
    "PodFailurePolicyOnPodConditionsPattern": {"type": STR, "status": STR},
    "PodTemplateSpec": {"metadata": "ObjectMeta", "spec": "PodSpec"},
    "PodSpec": {"restartPolicy": STR, "containers": ("list", "Container"),
                "initContainers": ("list", "Container"), "volumes": ("list", "Volume"),
                "nodeSelector": ("map", STR), "serviceAccountName": STR,
                "terminationGracePeriodSeconds": INT, "activeDeadlineSeconds": INT},
    "Container": {"name": STR, "image": STR, "imagePullPolicy": STR, "command": ("list", STR),
                  "args": ("list", STR), "workingDir": STR, "env": ("list", "EnvVar"),
                  "resources": "ResourceRequirements", "volumeMounts": ("list", "VolumeMount")},
    "EnvVar": {"name": STR, "value": STR},
    "ResourceRequirements": {"requests": ("map", "quantity"), "limits": ("map", "quantity")},
    "VolumeMount": {"name": STR, "mountPath": STR, "readOnly": BOOL, "subPath": STR},
    "Volume": {"name": STR, "persistentVolumeClaim": "PersistentVolumeClaimVolumeSource",
               "emptyDir": "EmptyDirVolumeSource"},
    "PersistentVolumeClaimVolumeSource": {"claimName": STR, "readOnly": BOOL},
    "EmptyDirVolumeSource": {"medium": STR, "sizeLimit": "quantity"},
}
REQUIRED = {
    "Job": ["apiVersion", "kind", "metadata", "spec"],
    "JobSpec": ["template"],
    "PodFailurePolicy": ["rules"],
    "PodFailurePolicyRule": ["action"],
    "PodFailurePolicyOnExitCodesRequirement": ["operator", "values"],
    "PodFailurePolicyOnPodConditionsPattern": ["type"],
    "PodSpec": ["containers"],
    "Container": ["name"],
    "VolumeMount": ["name", "mountPath"],
    "Volume": ["name"],
    "PersistentVolumeClaimVolumeSource": ["claimName"],
    "EnvVar": ["name"],
}
ENUMS = {
    ("JobSpec", "completionMode"): {"NonIndexed", "Indexed"},
    ("JobSpec", "podReplacementPolicy"): {"TerminatingOrFailed", "Failed"},
    ("PodFailurePolicyRule", "action"): {"FailJob", "FailIndex", "Ignore", "Count"},
    ("PodFailurePolicyOnExitCodesRequirement", "operator"): {"In", "NotIn"},
    ("PodFailurePolicyOnPodConditionsPattern", "status"): {"True", "False", "Unknown"},
    ("PodSpec", "restartPolicy"): {"Always", "OnFailure", "Never"},
    ("Container", "imagePullPolicy"): {"Always", "Never", "IfNotPresent"},
}


def check_value(kind, value, where, faults):
    if isinstance(kind, tuple):
        shape, inner = kind
        if shape == "list":
            if not isinstance(value, list):
                faults.append(f"{where}: a list was expected")
                return
            for i, item in enumerate(value):
                check_value(inner, item, f"{where}[{i}]", faults)
        else:
            if not isinstance(value, dict):
                faults.append(f"{where}: a map was expected")
                return
            for key, item in value.items():
                check_value(inner, item, f"{where}.{key}", faults)
        return
    if kind == STR:
        if not isinstance(value, str):
            faults.append(f"{where}: a string was expected, not {value!r}")
    elif kind == INT:
        if not isinstance(value, int) or isinstance(value, bool):
            faults.append(f"{where}: an integer was expected, not {value!r}")
    elif kind == BOOL:
        if not isinstance(value, bool):
            faults.append(f"{where}: true or false was expected, not {value!r}")
    elif kind == "quantity":
        if not isinstance(value, (str, int)) or not QUANTITY.match(str(value)):
            faults.append(f"{where}: {value!r} is not a resource quantity")
    else:
        check_object(kind, value, where, faults)


def check_object(name, value, where, faults):
    if not isinstance(value, dict):
        faults.append(f"{where}: an object ({name}) was expected")
        return
    fields = OBJECTS[name]
    for key, item in value.items():
        if key not in fields:
            faults.append(f"{where}.{key}: {name} has no field {key!r}")
            continue
        check_value(fields[key], item, f"{where}.{key}", faults)
        allowed = ENUMS.get((name, key))
        if allowed and item not in allowed:
            faults.append(f"{where}.{key}: {item!r} is not one of {sorted(allowed)}")
    for key in REQUIRED.get(name, []):
        if key not in value:
            faults.append(f"{where}: {name} needs {key!r}")


def check_rules(job, faults):
    """The rules the API reference states between fields."""
    spec = job.get("spec", {})
    pod = spec.get("template", {}).get("spec", {})
    if job.get("apiVersion") != "batch/v1" or job.get("kind") != "Job":
        faults.append("apiVersion must be batch/v1 and kind Job")
    name = job.get("metadata", {}).get("name", "")
    if not DNS_LABEL.match(name) or len(name) > 63:
        faults.append(f"metadata.name {name!r} is not a DNS label of at most 63 characters")
    indexed = spec.get("completionMode") == "Indexed"
    for key in ("backoffLimitPerIndex", "maxFailedIndexes"):
        if key in spec and not indexed:
            faults.append(f"spec.{key} needs completionMode: Indexed")
        if key in spec and spec[key] < 0:
            faults.append(f"spec.{key} must not be negative")
    if "maxFailedIndexes" in spec and "backoffLimitPerIndex" not in spec:
        faults.append("spec.maxFailedIndexes needs spec.backoffLimitPerIndex")
    if indexed and "completions" not in spec:
        faults.append("an Indexed Job needs spec.completions")
    for key in ("completions", "parallelism"):
        if key in spec and spec[key] < 0:
            faults.append(f"spec.{key} must not be negative")
    if "maxFailedIndexes" in spec and spec["maxFailedIndexes"] > spec.get("completions", 0):
        faults.append("spec.maxFailedIndexes is at most spec.completions")
    if "backoffLimitPerIndex" in spec and pod.get("restartPolicy") != "Never":
        faults.append("spec.backoffLimitPerIndex needs restartPolicy: Never")
    if pod.get("restartPolicy") not in ("Never", "OnFailure"):
        faults.append("a Job's pods need restartPolicy Never or OnFailure")
    containers = [c.get("name") for c in pod.get("containers", [])]
    every = containers + [c.get("name") for c in pod.get("initContainers", [])]
    if len(set(every)) != len(every):
        faults.append("container names must be unique in the pod")
    for c in every:
        if not isinstance(c, str) or not DNS_LABEL.match(c):
            faults.append(f"container name {c!r} is not a DNS label")
    volumes = {v.get("name") for v in pod.get("volumes", [])}
    for group in ("containers", "initContainers"):
        for c in pod.get(group, []):
            for mount in c.get("volumeMounts", []):
                if mount.get("name") not in volumes:
                    faults.append(f"{c.get('name')}: volume mount {mount.get('name')!r} names no volume")
            requests = c.get("resources", {}).get("requests", {})
            limits = c.get("resources", {}).get("limits", {})
            if "memory" in requests and "memory" in limits and bytes_of(requests["memory"]) > bytes_of(limits["memory"]):
                faults.append(f"{c.get('name')}: the memory request exceeds its limit")
    policy = spec.get("podFailurePolicy")
    if policy is not None:
        if pod.get("restartPolicy") != "Never":
            faults.append("spec.podFailurePolicy needs restartPolicy: Never")
        rules = policy.get("rules", [])
        if len(rules) > 20:
            faults.append("spec.podFailurePolicy has at most 20 rules")
        for i, rule in enumerate(rules):
            where = f"spec.podFailurePolicy.rules[{i}]"
            if ("onExitCodes" in rule) == ("onPodConditions" in rule):
                faults.append(f"{where}: exactly one of onExitCodes and onPodConditions")
            if rule.get("action") == "FailIndex" and "backoffLimitPerIndex" not in spec:
                faults.append(f"{where}: FailIndex needs spec.backoffLimitPerIndex")
            codes = rule.get("onExitCodes")
            if codes:
                values = codes.get("values", [])
                if not values or len(values) > 255 or len(set(values)) != len(values):
                    faults.append(f"{where}.onExitCodes.values: 1 to 255 values, no duplicates")
                if values != sorted(values):
                    faults.append(f"{where}.onExitCodes.values must be sorted")
                if codes.get("operator") == "In" and 0 in values:
                    faults.append(f"{where}.onExitCodes: 0 cannot be used with In")
                if "containerName" in codes and codes["containerName"] not in containers:
                    faults.append(f"{where}.onExitCodes.containerName names no container")
            for pattern in rule.get("onPodConditions", []) or []:
                if "status" not in pattern:
                    pattern["status"] = "True"  # the documented default


def bytes_of(quantity):
    text = str(quantity)
    for suffix, factor in (("Ki", 2**10), ("Mi", 2**20), ("Gi", 2**30), ("Ti", 2**40),
                           ("k", 1e3), ("M", 1e6), ("G", 1e9), ("T", 1e12)):
        if text.endswith(suffix):
            return float(text[: -len(suffix)]) * factor
    return float(text)


def main():
    bad = False
    for path in sys.argv[1:]:
        with open(path) as f:
            documents = [d for d in yaml.safe_load_all(f) if d is not None]
        for job in documents:
            faults = []
            check_object("Job", job, "", faults)
            if not faults:
                check_rules(job, faults)
            name = job.get("metadata", {}).get("name", "?") if isinstance(job, dict) else "?"
            if faults:
                bad = True
                print(f"{path}: Job {name}: FAULTS")
                for fault in faults:
                    print(f"  {fault}")
            else:
                print(f"{path}: Job {name}: the fields and rules checked hold")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()

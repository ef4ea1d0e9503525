<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name></name>
    <message id="CertivaTitle">
        <source>Certiva</source>
        <translation>Certiva 证书管理器</translation>
    </message>
    <message id="OKButtonTitle">
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message id="YESButtonTitle">
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message id="NOButtonTitle">
        <source>No</source>
        <translation>否</translation>
    </message>
    <message id="CancelButtonTitle">
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message id="RefreshButtonTitle">
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message id="ViewCertButtonTitle">
        <source>View Certificate</source>
        <translation>查看证书</translation>
    </message>
    <message id="DeleteContainerButtonTitle">
        <source>Delete Container</source>
        <translation>删除容器</translation>
    </message>
    <message id="ModifyPINButtonTitle">
        <source>Change PIN</source>
        <translation>修改PIN码</translation>
    </message>
    <message id="OrgKeySetName">
        <source>Velmoray Key Set</source>
        <translation>Velmoray 密钥集</translation>
    </message>
    <message id="NoDevice">
        <source>no token</source>
        <translation>无令牌</translation>
    </message>
    <message id="KeysetName">
        <source>token(s)</source>
        <translation>个令牌</translation>
    </message>
    <message id="ListKeySetFailed">
        <source>The key set could not be read</source>
        <translation>读取密钥集失败</translation>
    </message>
    <message id="DeleteContainer">
        <source>Delete Container</source>
        <translation>删除容器</translation>
    </message>
    <message id="ConfirmDeleteContainer">
        <source>Delete this key container and its keys and certificates</source>
        <translation>删除此密钥容器及其密钥和证书</translation>
    </message>
    <message id="DeleteContainerSuccess">
        <source>The key container has been deleted.</source>
        <translation>密钥容器已删除。</translation>
    </message>
    <message id="DeleteContainerFailed">
        <source>The key container could not be deleted.</source>
        <translation>删除密钥容器失败。</translation>
    </message>
    <message id="ModifyPIN">
        <source>Change PIN</source>
        <translation>修改PIN码</translation>
    </message>
    <message id="GetPINInfoFailed">
        <source>The PIN state of the token could not be read.</source>
        <translation>读取令牌的PIN码状态失败。</translation>
    </message>
    <message id="PINLocked">
        <source>The PIN is locked: no attempts are left.</source>
        <translation>PIN码已锁定，没有剩余的尝试次数。</translation>
    </message>
    <message id="ModifyPINSuccess">
        <source>The PIN has been changed.</source>
        <translation>PIN码修改成功。</translation>
    </message>
    <message id="ModifyPINFailed">
        <source>The PIN could not be changed.</source>
        <translation>PIN码修改失败。</translation>
    </message>
    <message id="LeftTimes">
        <source>Attempts left</source>
        <translation>剩余尝试次数</translation>
    </message>
    <message id="PINLeftTimes">
        <source>Attempts left: </source>
        <translation>剩余尝试次数：</translation>
    </message>
    <message id="OldPINLabel">
        <source>Old PIN:</source>
        <translation>原PIN码：</translation>
    </message>
    <message id="NewPINLabel">
        <source>New PIN:</source>
        <translation>新PIN码：</translation>
    </message>
    <message id="RepeatPINLabel">
        <source>Repeat new PIN:</source>
        <translation>确认新PIN码：</translation>
    </message>
    <message id="OldPINLengthError">
        <source>The old PIN must be 6 to 16 bytes long.</source>
        <translation>原PIN码长度必须为6到16个字节。</translation>
    </message>
    <message id="NewPINLengthError">
        <source>The new PIN must be 6 to 16 bytes long.</source>
        <translation>新PIN码长度必须为6到16个字节。</translation>
    </message>
    <message id="NewPINAndRepeatPINNotEqual">
        <source>The new PIN and its repetition differ.</source>
        <translation>两次输入的新PIN码不一致。</translation>
    </message>
    <message id="ViewCertTitle">
        <source>Certificate</source>
        <translation>证书</translation>
    </message>
    <message id="PropertyColumnTitle">
        <source>Property</source>
        <translation>属性</translation>
    </message>
    <message id="ValueColumnTitle">
        <source>Value</source>
        <translation>值</translation>
    </message>
    <message id="CopyTitle">
        <source>Copy</source>
        <translation>复制</translation>
    </message>
</context>
</TS>
